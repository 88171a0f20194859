#include <QScreen>
#include <QtTest>

#include "support/ConsoleFixture.h"

// Run on a real X server (tests/CMakeLists.txt starts Xvfb with the screen and scale factor): the main
// window opens whole on the screen, every control of it within reach.
class WindowFitTest : public QObject {
    Q_OBJECT
private slots:
    void init() { CreateMainWindow(); }
    void cleanup() { DestroyMainWindow(); }

    void everyControlOnTheScreen() {
        QWidget* window = Form1->Handle();
        const QRect area = window->screen()->availableGeometry();
        const QRect frame = window->frameGeometry();
        qInfo("screen %dx%d at scale %g, free area %d,%d %dx%d, window %d,%d %dx%d",
              window->screen()->geometry().width(), window->screen()->geometry().height(),
              window->devicePixelRatioF(), area.x(), area.y(), area.width(), area.height(), frame.x(),
              frame.y(), frame.width(), frame.height());
        QCOMPARE(window->size(), QSize(485, 460));
        QVERIFY2(area.contains(frame), "the window lies partly off the screen");
        // The designed place is kept wherever it lies inside the free area.
        if (area.contains(QRect(QPoint(455, 233), frame.size()))) QCOMPARE(frame.topLeft(), QPoint(455, 233));
        int checked = 0;
        for (QWidget* control : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!control->isVisible()) continue;
            const QRect onScreen(control->mapToGlobal(QPoint(0, 0)), control->size());
            QVERIFY2(area.contains(onScreen), qPrintable(control->objectName() + " lies off the screen"));
            ++checked;
        }
        // The designed 20 components less the two that show nothing, the timer and the port.
        QCOMPARE(checked, 18);
    }
};

TOLVANE_GUI_TEST_MAIN(WindowFitTest)
#include "WindowFitTest.moc"
