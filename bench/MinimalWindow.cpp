// The yardstick for the console's start-up: the least a Qt Widgets program does to put a window up.
// With --text the window shows one label, which costs the font system's start, as any window with text.
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstdlib>
#include <cstring>

#include "ExposeReport.h"

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    ExposeReport report;
    application.installEventFilter(&report);
    QWidget window;
    window.resize(485, 460);
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0) (new QLabel("Tolvane test", &window))->move(16, 16);
    window.show();
    return QApplication::exec();
}
