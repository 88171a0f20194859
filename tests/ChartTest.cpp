/*
 * Feeds text frames into the main window's chart along the read-then-plot path and checks the 200
 * stored values, the number of paints and the picture. Series1 holds the values, oldest at index 0
 * and newest at 199, and changes with each accepted frame, while the drawing catches up later.
 * Tests that look at the drawing therefore call Flush or let the event loop run first. The state
 * sits behind the global Form1, so the window is built and destroyed around each test row.
 */
#include <QtTest>

#include "link/ValueFrame.h"
#include "support/ConsoleFixture.h"

namespace {
// A frame as the receive handler hands it on: read once, then plotted.
void PlotFrame(const char* frame) {
    PlotValueFrame(*Form1->Series1, Form1->Arrivals(), ReadValueFrame(frame));
}

QList<double> Window() {
    QList<double> values;
    for (int k = 0; k < 200; ++k) values.append(Form1->Series1->YValues.Value(k));
    return values;
}

bool IsRed(QRgb c) {
    return qRed(c) > 180 && qGreen(c) < 90 && qBlue(c) < 90;
}

// Mean row of the red pixels in a band of columns.
double RedHeight(const QImage& image, int fromX, int toX) {
    double sum = 0;
    int n = 0;
    for (int x = fromX; x < toX; ++x)
        for (int y = 0; y < image.height(); ++y)
            if (IsRed(image.pixel(x, y))) {
                sum += y;
                ++n;
            }
    // Rows count downwards, so a smaller mean is a higher line. -1 stands for no red pixel, which
    // the callers rule out by asking for more than 0.
    return n ? sum / n : -1;
}
}  // namespace

class ChartTest : public QObject {
    Q_OBJECT
private slots:
    void init() { CreateMainWindow(); }
    void cleanup() { DestroyMainWindow(); }

    void valueFrames_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("shifts");
        QTest::addColumn<double>("newest");
        QTest::newRow("#!42") << QByteArray("#!42") << true << 42.0;
        QTest::newRow("#!-7") << QByteArray("#!-7") << true << -7.0;
        QTest::newRow("#!+5") << QByteArray("#!+5") << true << 5.0;
        QTest::newRow("#! 5") << QByteArray("#! 5") << true << 5.0;
        QTest::newRow("#!12abc") << QByteArray("#!12abc") << true << 12.0;
        QTest::newRow("#!007") << QByteArray("#!007") << true << 7.0;
        QTest::newRow("#!2147483647") << QByteArray("#!2147483647") << true << 2147483647.0;
        QTest::newRow("#!") << QByteArray("#!") << false << 0.0;
        QTest::newRow("#") << QByteArray("#") << false << 0.0;
        QTest::newRow("#A5") << QByteArray("#A5") << false << 0.0;
        QTest::newRow("#x!5") << QByteArray("#x!5") << false << 0.0;
        QTest::newRow("no number: dropped") << QByteArray("#!x") << false << 0.0;
        QTest::newRow("sign only: dropped") << QByteArray("#!-") << false << 0.0;
        // One past the largest 32-bit integer: the frame leaves the window alone instead of
        // wrapping to a negative value or sticking at 2147483647.
        QTest::newRow("beyond 32 bits: dropped") << QByteArray("#!2147483648") << false << 0.0;
    }
    void valueFrames() {
        QFETCH(QByteArray, frame);
        QFETCH(bool, shifts);
        QFETCH(double, newest);
        // Two known values go in first because a fresh window is all zeros, where a frame that
        // wrongly added 0 would look the same as a dropped one.
        PlotFrame("#!1");
        PlotFrame("#!2");
        const QList<double> before = Window();
        PlotFrame(frame.constData());
        const QList<double> after = Window();
        if (!shifts) {
            QCOMPARE(after, before);
            return;
        }
        QCOMPARE(after.mid(0, 199), before.mid(1));
        QCOMPARE(after[199], newest);
        QCOMPARE(after[198], 2.0);
    }

    void the201stValuePushesOutTheFirst() {
        // 200 frames push out every start-up zero, so 1 is now the oldest value and one more frame
        // must drop it.
        for (int i = 1; i <= 200; ++i) PlotFrame(("#!" + std::to_string(i)).c_str());
        QCOMPARE(Window().first(), 1.0);
        QVERIFY(!Window().contains(0.0));
        PlotFrame("#!201");
        QCOMPARE(Window().first(), 2.0);
        QCOMPARE(Window().last(), 201.0);
        // Only the y values move; the x values stay 0 to 199.
        for (int k = 0; k < 200; ++k) QCOMPARE(Form1->Series1->XValues.Value(k), double(k));
    }

    void manyFramesOnePaint() {
        Form1->Chart1->Flush();
        const int before = Form1->Chart1->PaintUpdates();
        // This loop does not itself return to the event loop, so the 1000 frames can share one
        // paint; QTRY_COMPARE then runs events until the value is drawn.
        for (int i = 0; i < 1000; ++i) PlotFrame("#!5");
        QTRY_COMPARE(DrawnValue(199), 5.0);
        QCOMPARE(Form1->Chart1->PaintUpdates(), before + 1);
    }

    // The chart's one-move shift against the value-by-value shift it stands for.
    void shiftDownIsTheValueByValueShift_data() {
        QTest::addColumn<double>("multiplier");
        QTest::addColumn<int>("steps");
        QTest::newRow("plain") << 1.0 << 3;
        QTest::newRow("plain, the list's buffer run through twice") << 1.0 << 10000;
        QTest::newRow("scaled") << 2.0 << 3;
    }
    void shiftDownIsTheValueByValueShift() {
        QFETCH(double, multiplier);
        QFETCH(int, steps);
        TFastLineSeries one(Form1);
        TFastLineSeries other(Form1);
        for (int k = 0; k < 200; ++k) {
            one.AddXY(k, 3 * k - 100);
            other.AddXY(k, 3 * k - 100);
        }
        one.YValues.Multiplier = other.YValues.Multiplier = multiplier;
        for (int step = 0; step < steps; ++step) {
            one.YValues.ShiftDown(200, 1000 + step);
            // Ascending order matters: each value is copied down before its own place is
            // overwritten. Going downwards from 199 would spread the last value over the whole
            // series.
            for (int k = 1; k < 200; ++k) other.YValues.SetValue(k - 1, other.YValues.Value(k));
            other.YValues.SetValue(199, 1000 + step);
        }
        for (int k = 0; k < 200; ++k) QCOMPARE(one.YValues.Value(k), other.YValues.Value(k));
        // A value added after the shifts goes where its x says.
        one.AddXY(99.5, -1);
        QCOMPARE(one.YValues.Count(), 201);
        // 99.5 sorts between the x values 99 and 100, so the new point takes index 100 and the
        // former last moves from 199 to 200. Its -1 reads back as -2 in the row with multiplier 2.
        QCOMPARE(one.YValues.Value(100), -1.0 * multiplier);
        QCOMPARE(one.YValues.Value(200), other.YValues.Value(199));
    }

    void aLoneValueIsDrawnAtOnceAStreamPerTick() {
        Form1->Chart1->Flush();
        // Lets more than one tick interval pass without a value, so that the 7 arrives at an idle
        // chart and can be drawn within a few event loop turns.
        QTest::qWait(DisplayTick::kIntervalMs + 50);
        PlotFrame("#!7");
        QElapsedTimer since;
        since.start();
        for (int turn = 0; turn < 3 && DrawnValue(199) != 7.0; ++turn) QCoreApplication::processEvents();
        QCOMPARE(DrawnValue(199), 7.0);
        PlotFrame("#!8");
        QCoreApplication::processEvents();
        // Holds only while the tick is not yet due. On a slow machine more than half the interval
        // may be gone by now, and the check is skipped rather than failing by chance.
        if (since.elapsed() < DisplayTick::kIntervalMs / 2) QCOMPARE(DrawnValue(199), 7.0);
        QTRY_COMPARE(DrawnValue(199), 8.0);
    }

    void looksAsDesigned() {
        QCOMPARE(Form1->Chart1->LeftAxisTitle(), std::string("value"));
        QCOMPARE(Form1->Series1->Color(), 0xFF0000u);
        QCOMPARE(Form1->Series1->Title, std::string("SerieValues"));

        // Older half low, newer half high: the red line climbs to the right.
        for (int i = 0; i < 200; ++i) PlotFrame(i < 100 ? "#!100" : "#!3000");
        Form1->Chart1->Flush();
        const QImage image = Form1->Chart1->Handle()->grab().toImage();
        QCOMPARE(image.size(), QSize(465, 137));
        // No title above the plot and no legend beside it.
        QCOMPARE(image.pixelColor(image.width() - 2, 1), QColor(Qt::white));
        QCOMPARE(image.pixelColor(image.width() / 2, 1), QColor(Qt::white));
        // The bands leave out columns 220 to 299 in the middle, around the climb, so that each
        // mean describes one level half.
        const double left = RedHeight(image, 100, 220);
        const double right = RedHeight(image, 300, 440);
        QVERIFY2(left > 0 && right > 0, "a red line is drawn on both sides");
        QVERIFY2(right + 40 < left, qPrintable(QString("left %1, right %2").arg(left).arg(right)));
        // The lowest value sits on the plot's bottom edge, the highest on its top, so the line spans
        // the height between the axis labels.
        QVERIFY2(left - right > image.height() / 2, qPrintable(QString("%1 to %2").arg(left).arg(right)));
        // The rotated axis title and the labels are dark text on the left, before the line starts.
        int darkOnTheLeft = 0;
        for (int x = 0; x < 40; ++x)
            for (int y = 0; y < image.height(); ++y) darkOnTheLeft += qGray(image.pixel(x, y)) < 100;
        QVERIFY2(darkOnTheLeft > 50, qPrintable(QString::number(darkOnTheLeft)));
    }

    // The left axis spans the smallest to the largest value in the window and labels round steps.
    void axisFollowsTheValues_data() {
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<QList<double>>("ticks");
        // No frames at all: equal values would give a range of no height, so it is widened by 1
        // each way, here from 0 to -1 and 1.
        QTest::newRow("start-up zeros: a unit either side")
            << QList<int>{} << -1.0 << 1.0 << QList<double>{-1, 0, 1};
        // Two frames leave 198 zeros in the window, so the low end is 0. Labels step by 20 and
        // stop at 60, as 80 would pass 75.
        QTest::newRow("zeros still in the window")
            << QList<int>{40, 75} << 0.0 << 75.0 << QList<double>{0, 20, 40, 60};
        // Parentheses make 200 copies of -7; braces would make a list of the two numbers 200 and
        // -7.
        QTest::newRow("all equal, negative")
            << QList<int>(200, -7) << -8.0 << -6.0 << QList<double>{-8, -7, -6};
        QTest::newRow("low half, high half") << (QList<int>(100, 100) + QList<int>(100, 3000)) << 100.0
                                             << 3000.0 << QList<double>{1000, 2000, 3000};
        QTest::newRow("the whole 32-bit range")
            << (QList<int>(100, INT32_MIN) + QList<int>(100, INT32_MAX)) << double(INT32_MIN)
            << double(INT32_MAX) << QList<double>{-2e9, -1e9, 0, 1e9, 2e9};
    }
    void axisFollowsTheValues() {
        QFETCH(QList<int>, values);
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(QList<double>, ticks);
        for (int value : values) PlotFrame(("#!" + std::to_string(value)).c_str());
        Form1->Chart1->Flush();
        const TChart::Drawing& drawn = Form1->Chart1->Drawn();
        QCOMPARE(drawn.low, low);
        QCOMPARE(drawn.high, high);
        QCOMPARE(QList<double>(drawn.ticks.begin(), drawn.ticks.end()), ticks);
        QCOMPARE(drawn.left, 0.0);
        QCOMPARE(drawn.right, 199.0);
        const QImage image = Form1->Chart1->Handle()->grab().toImage();
        QVERIFY2(RedHeight(image, 100, 440) > 0, "the line is on the plot");
    }
};

TOLVANE_GUI_TEST_MAIN(ChartTest)
#include "ChartTest.moc"
