// The floor as it was before every window had to carry an icon: the same
// widgets, no icon. It shows what the icon itself costs.

#include "floorwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    FloorWindow window;
    window.show();
    return app.exec();
}
