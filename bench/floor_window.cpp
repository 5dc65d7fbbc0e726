// The floor the toolkit sets for the tool's window, as a program: the start-up
// and memory figures of the tool are read against it. Every window of the tool
// must carry an icon, so the floor carries one too, set the plain way: the
// bitmaps the tool builds in (windowicon.h), given to the application.

#include "floorwindow.h"
#include "windowicon.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QIcon icon;
    for (int size : windowIconSizes)
        icon.addFile(QStringLiteral(":/floor-icon/%1x%1/kelto-modem-config.png").arg(size));
    app.setWindowIcon(icon);
    FloorWindow window;
    window.show();
    return app.exec();
}
