// The floor the toolkit sets for the tool's window, as a program: the start-up
// and memory figures of the tool are read against it.

#include "floorwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    FloorWindow window;
    window.show();
    return app.exec();
}
