/*
 * Checks the arithmetic and text behind the chart's zoom, pan, cursor, readout, line clipping,
 * range input and arrival times, with no window or event loop. ChartViewState remembers a zoom, a
 * fixed range and a hold between calls, while the whole box and the plot area are passed in
 * afresh. Visible combines the two into the box shown, and the zoom and pan tests read their
 * results through it. Most mouse positions are written as data coordinates and turned into pixels,
 * so expected boxes can be read off a drag's corners.
 */
#include <QtTest>

#include <cmath>
#include <vector>

#include "display/ArrivalTimes.h"
#include "display/ChartReadout.h"
#include "display/ChartViewState.h"
#include "display/LineClip.h"
#include "display/VerticalRange.h"

// Lets test data columns and QFETCH carry these types. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(ChartBox)
Q_DECLARE_METATYPE(ChartViewState::Drag)

namespace {
// The chart's shape: 200 points across a plot of 401 x 101 pixels, so one pixel is half a point
// across and a unit of value down.
const ChartBox kWhole{0, 199, -50, 50};
const PlotArea kPlot{10, 20, 398, 100};

std::vector<double> Indices(int n) {
    std::vector<double> xs;
    for (int k = 0; k < n; ++k) xs.push_back(k);
    return xs;
}

// Maps through the whole box even when a view is zoomed. At 2 pixels a point and 1 a unit, point
// 50 at value 20 lies at x 10 + 50 * 2 = 110 and y 20 + (50 - 20) = 50, as rows count downwards.
PixelPoint Pixel(double x, double y) {
    return ChartViewState::ToPixels(kWhole, kPlot, x, y);
}

// Works out only the time of day and keeps the date fixed, so that the expected texts don't depend
// on the machine's time zone. Seconds must not be negative, or the remainder and the fields would
// be too.
LocalTime Utc(int64_t seconds) {
    const int64_t day = seconds % 86400;
    return LocalTime{2026, 12, 16, int(day / 3600), int(day / 60 % 60), int(day % 60), 0};
}
}  // namespace

class ChartViewStateTest : public QObject {
    Q_OBJECT
private slots:
    // The conventions of the mouse: towards the bottom-right zooms, towards the top-left undoes it.
    void zoomDrags_data() {
        QTest::addColumn<PixelPoint>("from");
        QTest::addColumn<PixelPoint>("to");
        QTest::addColumn<ChartViewState::Drag>("outcome");
        QTest::addColumn<ChartBox>("shown");
        using D = ChartViewState::Drag;
        // Every row but the first starts zoomed to this box.
        const ChartBox zoom{50, 100, -10, 20};
        QTest::newRow("bottom-right: zoom") << Pixel(50, 20) << Pixel(100, -10) << D::Zoomed << zoom;
        QTest::newRow("top-left: whole window") << Pixel(100, -10) << Pixel(50, 20) << D::Reset << kWhole;
        QTest::newRow("a click") << Pixel(50, 0) << PixelPoint{Pixel(50, 0).x + 3, Pixel(50, 0).y + 3}
                                 << D::Click << zoom;
        QTest::newRow("top-right: nothing") << Pixel(50, -10) << Pixel(100, 20) << D::Ignored << zoom;
        QTest::newRow("bottom-left: nothing") << Pixel(100, 20) << Pixel(50, -10) << D::Ignored << zoom;
        QTest::newRow("only sideways: nothing") << Pixel(50, 0) << Pixel(100, 0) << D::Ignored << zoom;
    }
    void zoomDrags() {
        QFETCH(PixelPoint, from);
        QFETCH(PixelPoint, to);
        QFETCH(ChartViewState::Drag, outcome);
        QFETCH(ChartBox, shown);
        ChartViewState view;
        // Rows that expect something other than a zoom start from one, so that Reset has something
        // to undo and the others show that the zoom survives.
        if (outcome != ChartViewState::Drag::Zoomed)
            QCOMPARE(view.EndZoomDrag(Pixel(50, 20), Pixel(100, -10), kWhole, kPlot),
                     ChartViewState::Drag::Zoomed);
        QCOMPARE(view.EndZoomDrag(from, to, kWhole, kPlot), outcome);
        const ChartBox box = view.Visible(kWhole);
        QCOMPARE(box.left, shown.left);
        QCOMPARE(box.right, shown.right);
        QCOMPARE(box.low, shown.low);
        QCOMPARE(box.high, shown.high);
    }

    // A zoom inside a zoom maps the rectangle through the box shown, and never below the least span.
    void zoomNestsAndKeepsTheLeastSpan() {
        ChartViewState view;
        view.EndZoomDrag(Pixel(0, 50), Pixel(100, 0), kWhole, kPlot);
        const ChartBox first = view.Visible(kWhole);
        // The corners go through the first box because that is what the plot shows by now; through
        // the whole box the same numbers would give other pixels.
        view.EndZoomDrag(ChartViewState::ToPixels(first, kPlot, 25, 40),
                         ChartViewState::ToPixels(first, kPlot, 75, 10), kWhole, kPlot);
        const ChartBox second = view.Visible(kWhole);
        QCOMPARE(second.left, 25.0);
        QCOMPARE(second.right, 75.0);
        QCOMPARE(second.low, 10.0);
        QCOMPARE(second.high, 40.0);
        // Ten pixels across a box 0.5 wide and 0.3 high: widened about its centre.
        for (int i = 0; i < 12; ++i) {
            // Without a least span each turn would cut the box to 10/398 of its width and 10/100
            // of its height, and twelve turns would bring it close to nothing.
            const ChartBox box = view.Visible(kWhole);
            const PixelPoint c =
                ChartViewState::ToPixels(box, kPlot, (box.left + box.right) / 2, (box.low + box.high) / 2);
            view.EndZoomDrag({c.x - 5, c.y - 5}, {c.x + 5, c.y + 5}, kWhole, kPlot);
        }
        const ChartBox tiny = view.Visible(kWhole);
        QVERIFY(tiny.right - tiny.left >= ChartViewState::kMinSpan - 1e-9);
        QVERIFY(tiny.high - tiny.low >= ChartViewState::kMinSpan - 1e-9);
        QVERIFY(std::isfinite(tiny.left) && std::isfinite(tiny.low));
    }

    void panFollowsTheMouseWithinTheWindow() {
        ChartViewState view;
        QVERIFY2(!view.Pan(40, 0, kWhole, kPlot), "nothing to pan unzoomed");
        view.EndZoomDrag(Pixel(50, 20), Pixel(100, -10), kWhole, kPlot);
        // 398 pixels show 50 points: 39.8 pixels right show 5 older points; 10 pixels down, 3 higher values.
        QVERIFY(view.Pan(39.8, 10, kWhole, kPlot));
        ChartBox box = view.Visible(kWhole);
        QCOMPARE(box.left, 45.0);
        QCOMPARE(box.right, 95.0);
        QCOMPARE(box.low, -7.0);
        QCOMPARE(box.high, 23.0);
        // Far to either side: stops at the window's first and last points.
        view.Pan(10000, 0, kWhole, kPlot);
        box = view.Visible(kWhole);
        QCOMPARE(box.left, 0.0);
        // The box keeps its width of 50 at the edge: it stops there rather than shrinks.
        QCOMPARE(box.right, 50.0);
        QVERIFY(!view.Pan(1, 0, kWhole, kPlot));
        view.Pan(-10000, 0, kWhole, kPlot);
        QCOMPARE(view.Visible(kWhole).right, 199.0);
        // Up and down it stops within reach of 32-bit values.
        view.Pan(0, 1e12, kWhole, kPlot);
        QVERIFY(view.Visible(kWhole).low <= 4294967296.0 && std::isfinite(view.Visible(kWhole).high));
    }

    void fixedRangeTakesTheAutomaticOnesPlaceAndEndsAZoom() {
        ChartViewState view;
        view.EndZoomDrag(Pixel(50, 20), Pixel(100, -10), kWhole, kPlot);
        view.SetFixedRange(ValueRange{0, 1000});
        QVERIFY(!view.Zoomed());
        // A fixed range replaces only low and high; left and right still come from the whole box.
        // The extra parentheses keep the commas in the braces from splitting the macro's
        // arguments.
        QCOMPARE(view.Visible(kWhole), (ChartBox{0, 199, 0, 1000}));
        view.EndZoomDrag(Pixel(50, 20), Pixel(100, -10), kWhole, kPlot);
        // Undoing the zoom goes back to the fixed range, not to the automatic one, which returns
        // only with nullopt.
        view.ResetZoom();
        QCOMPARE(view.Visible(kWhole), (ChartBox{0, 199, 0, 1000}));
        view.SetFixedRange(std::nullopt);
        QCOMPARE(view.Visible(kWhole), kWhole);
    }

    void holdCountsWhatArrivesSince() {
        ChartViewState view;
        // Takes the running total of arrivals, so the count since is a difference: 1700 - 1000 =
        // 700. After Run there is no hold and it is 0.
        view.Hold(1000);
        view.Hold(1500);  // holding again keeps the first count
        QCOMPARE(view.ArrivedSinceHold(1700), uint64_t(700));
        view.Run();
        QCOMPARE(view.ArrivedSinceHold(1800), uint64_t(0));
    }

    void nearestPoint_data() {
        QTest::addColumn<PixelPoint>("mouse");
        QTest::addColumn<int>("nearest");  // -1: none
        QTest::newRow("on point 100") << Pixel(100, 30) << 100;
        // Across, the mouse is 0.8 pixels from point 100 and 1.2 from 101, but it is level with
        // 101 and 70 pixels below 100, so the distance must count both directions.
        QTest::newRow("nearer 101 than 100 by height")
            << PixelPoint{Pixel(100.4, 0).x, Pixel(0, -40).y} << 101;
        QTest::newRow("left of the plot") << PixelPoint{kPlot.left - 2, 50} << -1;
        QTest::newRow("below the plot") << PixelPoint{100, kPlot.top + kPlot.height + 1} << -1;
        // Point 150 is at 500, outside the box, and 149 is not a number. That leaves 151, 2 pixels
        // across and 1 down, well ahead of 148, which is 50 down.
        QTest::newRow("the spike is beyond the box") << Pixel(150, 50) << 151;
    }
    void nearestPoint() {
        QFETCH(PixelPoint, mouse);
        QFETCH(int, nearest);
        std::vector<double> ys(200, 0);
        ys[100] = 30;
        ys[101] = -40;
        ys[150] = 500;  // off the top: not drawn, not read
        ys[151] = 49;
        ys[149] = NAN;
        const auto found = ChartViewState::NearestPoint(Indices(200), ys, kWhole, kPlot, mouse);
        QCOMPARE(found.value_or(-1), nearest);
    }

    void cursorStepsOverTheShownPoints() {
        const auto xs = Indices(200);
        const ChartBox zoomed{50.5, 60, -1, 1};
        QCOMPARE(ChartViewState::StepCursor(std::nullopt, -1, xs, kWhole), std::optional<int>(199));
        QCOMPARE(ChartViewState::StepCursor(199, 1, xs, kWhole), std::optional<int>(199));
        QCOMPARE(ChartViewState::StepCursor(199, -1, xs, kWhole), std::optional<int>(198));
        QCOMPARE(ChartViewState::StepCursor(0, -1, xs, kWhole), std::optional<int>(0));
        // Zoomed: starts on the newest shown and stops at the first shown.
        QCOMPARE(ChartViewState::StepCursor(120, -1, xs, zoomed), std::optional<int>(60));
        QCOMPARE(ChartViewState::StepCursor(51, -1, xs, zoomed), std::optional<int>(51));
        QCOMPARE(ChartViewState::StepCursor(std::nullopt, 1, {}, kWhole), std::nullopt);
    }

    // Wherever the point is on the chart, the readout is beside it, inside the chart and off the point.
    void readoutNeverCoversThePoint() {
        const PlotArea chart{0, 0, 465, 137};
        const double width = 110;
        const double height = 45;
        // Near an edge or corner the readout has to change sides to stay within the chart, so
        // points are tried every 5 pixels over all of it. A margin of 4 pixels around the readout
        // counts as covering.
        for (double x = 0; x <= 465; x += 5)
            for (double y = 0; y <= 137; y += 5) {
                const PixelPoint at = ChartViewState::PlaceReadout({x, y}, width, height, chart);
                const bool covers =
                    x >= at.x - 4 && x <= at.x + width + 4 && y >= at.y - 4 && y <= at.y + height + 4;
                QVERIFY2(!covers, qPrintable(QString("point %1,%2").arg(x).arg(y)));
                QVERIFY(at.x >= 0 && at.y >= 0 && at.x + width <= 465 && at.y + height <= 137);
            }
    }

    // The line is cut where it leaves the box: a value beyond it goes to the edge and no further.
    void lineIsCutAtTheBox_data() {
        using Run = std::vector<std::pair<double, double>>;
        QTest::addColumn<std::vector<double>>("ys");
        QTest::addColumn<std::vector<Run>>("runs");
        QTest::newRow("inside") << std::vector<double>{0, 5, -5}
                                << std::vector<Run>{{{0, 0}, {1, 5}, {2, -5}}};
        // From 0 to 30 the line crosses 10 a third of the way, at x 1/3; coming back it crosses
        // after two thirds, at 1 + 2/3 = 5/3. Two runs result, so nothing is drawn along the top
        // edge between them.
        QTest::newRow("a spike above") << std::vector<double>{0, 30, 0}
                                       << std::vector<Run>{{{0, 0}, {1.0 / 3, 10}}, {{5.0 / 3, 10}, {2, 0}}};
        QTest::newRow("far below, 32-bit")
            << std::vector<double>{0, -2147483648.0, 0}
            << std::vector<Run>{{{0, 0}, {10 / 2147483648.0, -10}}, {{2 - 10 / 2147483648.0, -10}, {2, 0}}};
        // The step from 20 to 30 lies above 10 altogether and gives no run; only the way down from
        // 30 to 0 enters the box, at 5/3.
        QTest::newRow("wholly outside")
            << std::vector<double>{20, 30, 0} << std::vector<Run>{{{5.0 / 3, 10}, {2, 0}}};
        QTest::newRow("a gap breaks it")
            << std::vector<double>{0, NAN, 1, 2} << std::vector<Run>{{{0, 0}}, {{2, 1}, {3, 2}}};
    }
    void lineIsCutAtTheBox() {
        using Run = std::vector<std::pair<double, double>>;
        QFETCH(std::vector<double>, ys);
        QFETCH(std::vector<Run>, runs);
        const auto got = ClipLine(Indices(int(ys.size())), ys, ChartBox{0, 3, -10, 10});
        // Counts are compared first: a failed QCOMPARE leaves the function, so the indexing below
        // can't run past a shorter result.
        QCOMPARE(got.size(), runs.size());
        for (size_t r = 0; r < runs.size(); ++r) {
            QCOMPARE(got[r].size(), runs[r].size());
            for (size_t i = 0; i < runs[r].size(); ++i) {
                QVERIFY(std::abs(got[r][i].first - runs[r][i].first) < 1e-9);
                QVERIFY(std::abs(got[r][i].second - runs[r][i].second) < 1e-9);
            }
        }
    }

    void verticalRange_data() {
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<QString>("maximum");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<QString>("error");
        QTest::newRow("integers") << "-100"
                                  << "2000" << -100.0 << 2000.0 << "";
        QTest::newRow("blanks, fractions, exponent, plus") << " 0.5 "
                                                           << "+1e3" << 0.5 << 1000.0 << "";
        QTest::newRow("equal") << "5"
                               << "5" << 0.0 << 0.0 << "The minimum must be below the maximum.";
        QTest::newRow("reversed") << "10"
                                  << "-10" << 0.0 << 0.0 << "The minimum must be below the maximum.";
        QTest::newRow("empty") << ""
                               << "10" << 0.0 << 0.0 << "The minimum \"\" is not a number.";
        QTest::newRow("comma") << "1"
                               << "2,5" << 0.0 << 0.0 << "The maximum \"2,5\" is not a number.";
        QTest::newRow("trailing text") << "1x"
                                       << "2" << 0.0 << 0.0 << "The minimum \"1x\" is not a number.";
        QTest::newRow("inf") << "-inf"
                             << "2" << 0.0 << 0.0 << "The minimum \"-inf\" is not a number.";
        QTest::newRow("nan") << "0"
                             << "nan" << 0.0 << 0.0 << "The maximum \"nan\" is not a number.";
        // 1e400 is too large for a double, yet it is reported as outside the limits, while a typed
        // inf is refused as not a number.
        QTest::newRow("huge") << "0"
                              << "1e400" << 0.0 << 0.0
                              << "The maximum must lie between -1000000000000 and 1000000000000.";
        QTest::newRow("beyond the limit")
            << "-2e12"
            << "0" << 0.0 << 0.0 << "The minimum must lie between -1000000000000 and 1000000000000.";
    }
    void verticalRange() {
        QFETCH(QString, minimum);
        QFETCH(QString, maximum);
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(QString, error);
        const VerticalRangeInput input = ReadVerticalRange(minimum.toStdString(), maximum.toStdString());
        QCOMPARE(QString::fromStdString(input.error), error);
        QCOMPARE(input.range.has_value(), error.isEmpty());
        if (input.range) {
            QCOMPARE(input.range->low, low);
            QCOMPARE(input.range->high, high);
        }
    }

    void arrivalTimesFollowTheWindow() {
        ArrivalTimes times;
        // Indexes match the chart's window: 199 is the newest value and lower ones are older. A
        // place no stamp has reached gives nullopt.
        QCOMPARE(times.At(199), std::nullopt);
        times.Stamp(1000);
        times.Stamp(2000);
        QCOMPARE(times.At(199), std::optional<int64_t>(2000));
        QCOMPARE(times.At(198), std::optional<int64_t>(1000));
        QCOMPARE(times.At(197), std::nullopt);  // a start-up value
        // More than twice the window's 200 places: the newest stamp is 10000 + 449 = 10449 and the
        // one at index 0 is 10449 - 199 = 10250.
        for (int i = 0; i < 450; ++i) times.Stamp(10000 + i);
        QCOMPARE(times.At(199), std::optional<int64_t>(10449));
        QCOMPARE(times.At(0), std::optional<int64_t>(10250));
        QCOMPARE(times.At(200), std::nullopt);
        QCOMPARE(times.At(-1), std::nullopt);
    }

    void readoutText() {
        // 1765884612345 milliseconds are 1765884612 seconds and 345 over; the seconds leave 41412
        // after whole days, which is 11:30:12.
        QCOMPARE(ChartReadoutText(-1234, 5, int64_t(1765884612345), &Utc),
                 std::string("-1234\n5 before newest\n11:30:12.345"));
        QCOMPARE(ChartReadoutText(7, 0, int64_t(1765843200007), &Utc),
                 std::string("7\nnewest\n00:00:00.007"));
        QCOMPARE(ChartReadoutText(0, 199, std::nullopt, &Utc),
                 std::string("0\n199 before newest\nstart-up value"));
    }
};

QTEST_APPLESS_MAIN(ChartViewStateTest)
#include "ChartViewStateTest.moc"
