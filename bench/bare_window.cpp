// The toolkit's bare minimum: one empty window. It puts the floor in context
// (what the widgets and the network module cost on top of it).

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.show();
    return app.exec();
}
