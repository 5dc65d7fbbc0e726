#include "mainwindow.h"

#include <QApplication>
#include <QDirIterator>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Wayland shells match the windows to the desktop entry by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("kelto-modem-config"));
    // Every window carries the tool's icon, the warning box included: the one
    // the desktop's icon theme has under the tool's name where the package
    // installed it, otherwise the bitmaps built into the program.
    QIcon builtInIcon;
    QDirIterator bitmaps(QStringLiteral(":/built-in-icon"),
                         {QStringLiteral("kelto-modem-config.png")}, QDir::Files,
                         QDirIterator::Subdirectories);
    while (bitmaps.hasNext())
        builtInIcon.addFile(bitmaps.next());
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("kelto-modem-config"), builtInIcon));

    MainWindow window;
    window.show();
    return app.exec();
}
