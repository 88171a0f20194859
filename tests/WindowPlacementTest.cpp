/*
 * Checks where PlaceWindow puts a window, given its designed rectangle and the free area of a
 * screen. Each row of place_data holds these two and the expected result, and place compares them.
 * In the rows the size never changes: the window moves only as far as it must, and where it is
 * larger than the area its top left corner wins.
 */
#include <QtTest>

#include "display/WindowPlacement.h"

// Lets QtTest store a ScreenRect in a table column and QFETCH take it out again.
Q_DECLARE_METATYPE(ScreenRect)

// Found by QCOMPARE through the argument's namespace, so a failing row shows both rectangles.
char* toString(const ScreenRect& r) {
    // QTest::toString allocates the text and QCOMPARE frees it, so the pointer must not refer to a
    // local buffer.
    return QTest::toString(QString("%1,%2 %3x%4").arg(r.left).arg(r.top).arg(r.width).arg(r.height));
}

class WindowPlacementTest : public QObject {
    Q_OBJECT
private slots:
    void place_data() {
        QTest::addColumn<ScreenRect>("designed");
        QTest::addColumn<ScreenRect>("available");
        QTest::addColumn<ScreenRect>("placed");
        const ScreenRect window{455, 233, 485, 460};
        QTest::newRow("fits: the designed place") << window << ScreenRect{0, 0, 1366, 768} << window;
        // 881 + 485 = 1366 and 308 + 460 = 768: touching the far edges still counts as fitting.
        QTest::newRow("fits exactly at the area's far corner")
            << ScreenRect{881, 308, 485, 460} << ScreenRect{0, 0, 1366, 768}
            << ScreenRect{881, 308, 485, 460};
        // The bottom would lie at 233 + 460 = 693, below 540, so the top moves up to 540 - 460 =
        // 80.
        QTest::newRow("1920x1080 at 200 %: up until the bottom is on the screen")
            << window << ScreenRect{0, 0, 960, 540} << ScreenRect{455, 80, 485, 460};
        // The right edge limits the left to 900 - 485 = 415, while the bottom at 693 stays above
        // 30 + 700 = 730, so the top is kept.
        QTest::newRow("a panel on top and the right edge short")
            << window << ScreenRect{0, 30, 900, 700} << ScreenRect{415, 233, 485, 460};
        QTest::newRow("off the top left: back onto the area")
            << ScreenRect{-50, -20, 485, 460} << ScreenRect{0, 24, 1024, 744} << ScreenRect{0, 24, 485, 460};
        QTest::newRow("a second screen to the right keeps its own origin")
            << ScreenRect{1900, 233, 485, 460} << ScreenRect{1920, 0, 1280, 1024}
            << ScreenRect{1920, 233, 485, 460};
        QTest::newRow("taller than the area: the top edge on it")
            << window << ScreenRect{0, 20, 800, 400} << ScreenRect{315, 20, 485, 460};
        QTest::newRow("larger both ways: the top left corner on it")
            << window << ScreenRect{10, 20, 320, 240} << ScreenRect{10, 20, 485, 460};
    }
    void place() {
        QFETCH(ScreenRect, designed);
        QFETCH(ScreenRect, available);
        QTEST(PlaceWindow(designed, available), "placed");
    }
};

QTEST_APPLESS_MAIN(WindowPlacementTest)
#include "WindowPlacementTest.moc"
