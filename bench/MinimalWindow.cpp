// The yardstick for the console's start-up: the least a Qt Widgets program does to put a window up.
#include <QApplication>
#include <QWidget>
#include <cstdlib>

#include "ExposeReport.h"

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    ExposeReport report;
    application.installEventFilter(&report);
    QWidget window;
    window.resize(485, 460);
    window.show();
    return QApplication::exec();
}
