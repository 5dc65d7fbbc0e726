// The floor the toolkit sets for the tool's window, as a program: the start-up
// and memory figures of the tool are read against it. Every window of the tool
// must carry an icon, so the floor carries one too, set the plain way: the
// tool's 16, 32 and 48-pixel bitmaps built in, given to the application.

#include "floorwindow.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QIcon icon;
    icon.addFile(QStringLiteral(":/floor-icon/16x16/kelto-modem-config.png"));
    icon.addFile(QStringLiteral(":/floor-icon/32x32/kelto-modem-config.png"));
    icon.addFile(QStringLiteral(":/floor-icon/48x48/kelto-modem-config.png"));
    app.setWindowIcon(icon);
    FloorWindow window;
    window.show();
    return app.exec();
}
