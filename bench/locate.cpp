// Prints where the tool's buttons sit inside its window, so that the display
// benchmark can click them in the running program: one line per button text
// given, "x y" of its centre in window coordinates. The window laid out here
// is the tool's own, on the same display, so the positions are the same.

#include "mainwindow.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "locate: the window was not shown\n");
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        const QString text = QString::fromLocal8Bit(argv[i]);
        QPushButton *found = nullptr;
        for (QPushButton *button : window.findChildren<QPushButton *>()) {
            if (button->text() == text)
                found = button;
        }
        if (!found) {
            std::fprintf(stderr, "locate: no button named %s\n", argv[i]);
            return 1;
        }
        const QPoint centre = found->mapTo(&window, found->rect().center());
        std::printf("%d %d\n", centre.x(), centre.y());
    }
    return 0;
}
