#include <QtTest>
#include <algorithm>
#include <cmath>
#include <random>

#include "display/RecordingReader.h"
#include "display/TimeTicks.h"
#include "display/TraceDecimation.h"
#include "display/TraceHistory.h"
#include "display/TraceStatistics.h"
#include "display/TraceViewState.h"

namespace {
constexpr int64_t kT0 = 1'800'000'000'000;

// `n` values, one a millisecond from kT0, value k % 97 - 40.
TraceHistory Ramp(uint64_t n, uint64_t depth = TraceHistory::kMinDepth) {
    TraceHistory h(depth);
    for (uint64_t k = 0; k < n; ++k) h.Add(static_cast<int32_t>(k % 97) - 40, kT0 + static_cast<int64_t>(k));
    return h;
}

std::string Load(RecordingReader& reader, const std::string& text, size_t slice) {
    try {
        for (size_t at = 0; at < text.size(); at += slice)
            reader.Feed(std::string_view(text).substr(at, slice));
        reader.Finish();
    } catch (const RecordingError& e) {
        return e.what();
    }
    return {};
}

const std::string kHeader = "time,elapsed_ms,frame,value\n";
}  // namespace

class TraceLogicTest : public QObject {
    Q_OBJECT
private slots:
    // A spike of one sample, at every offset of a column, shows as that column's maximum (and a dip
    // as its minimum); nothing else changes. The columns span block and chunk edges.
    void decimationKeepsEverySpike() {
        const int columns = 7;
        const int perColumn = 150;  // neither a block nor a chunk multiple
        const uint64_t n = uint64_t{columns} * perColumn;
        for (int offset = 0; offset < perColumn; ++offset) {
            TraceHistory h(TraceHistory::kMinDepth);
            for (uint64_t k = 0; k < n; ++k) {
                int32_t v = static_cast<int32_t>(k % 13);
                if (k == uint64_t{3} * perColumn + offset) v = INT32_MAX;
                if (k == uint64_t{5} * perColumn + offset) v = INT32_MIN;
                h.Add(v, kT0 + static_cast<int64_t>(k));
            }
            const auto cols = TraceDecimation::Columns(h, double(kT0), double(kT0 + int64_t(n)), columns);
            QCOMPARE(int(cols.size()), columns);
            for (int c = 0; c < columns; ++c) {
                // The direct computation over the column's values.
                int32_t lo = INT32_MAX, hi = INT32_MIN;
                for (uint64_t k = uint64_t(c) * perColumn; k < uint64_t(c + 1) * perColumn; ++k) {
                    lo = std::min(lo, h.Value(k));
                    hi = std::max(hi, h.Value(k));
                }
                QCOMPARE(cols[c].count, uint64_t(perColumn));
                QCOMPARE(cols[c].min, lo);
                QCOMPARE(cols[c].max, hi);
            }
            QCOMPARE(cols[3].max, INT32_MAX);
            QCOMPARE(cols[5].min, INT32_MIN);
        }
    }

    // Columns wider than the gaps between values hold one each or none; the empty ones say so.
    void decimationColumnsWithOneAndNone() {
        TraceHistory h(TraceHistory::kMinDepth);
        h.Add(5, kT0);
        h.Add(-3, kT0 + 10);
        h.Add(7, kT0 + 30);
        const auto cols = TraceDecimation::Columns(h, double(kT0), double(kT0 + 40), 4);
        QCOMPARE(cols[0].count, uint64_t(1));
        QCOMPARE(cols[0].min, 5);
        QCOMPARE(cols[1].count, uint64_t(1));
        QCOMPARE(cols[1].max, -3);
        QCOMPARE(cols[2].count, uint64_t(0));
        QCOMPARE(cols[3].count, uint64_t(1));
        QCOMPARE(cols[3].first, 7);
        // Before and after everything: no column holds a value.
        for (const auto& c : TraceDecimation::Columns(h, double(kT0 - 100), double(kT0 - 1), 3))
            QCOMPARE(c.count, uint64_t(0));
        std::vector<TraceDecimation::Point> points;
        QVERIFY(TraceDecimation::Points(h, double(kT0 + 5), double(kT0 + 12), 10, points));
        // The one inside with its neighbours, so the line enters and leaves the plot.
        QCOMPARE(int(points.size()), 3);
        QCOMPARE(points[1].value, -3);
        QVERIFY(!TraceDecimation::Points(h, double(kT0), double(kT0 + 40), 2, points));
    }

    // Statistics over random ranges against the direct computation, values near the 32-bit limits
    // included (where a sum of squares in doubles loses the spread).
    void statisticsMatchDirectComputation() {
        std::mt19937 random(7);
        TraceHistory h(TraceHistory::kMinDepth);
        const int n = 20'000;
        std::vector<int32_t> values;
        for (int k = 0; k < n; ++k) {
            const int32_t v = k < n / 2 ? static_cast<int32_t>(random() % 2001) - 1000
                                        : INT32_MAX - static_cast<int32_t>(random() % 3);
            values.push_back(v);
            h.Add(v, kT0 + k / 3);
        }
        for (int trial = 0; trial < 200; ++trial) {
            uint64_t a = random() % n, b = random() % (n + 1);
            if (a > b) std::swap(a, b);
            const auto s = TraceStatistics::OfIndices(h, a, b, 1000.0);
            QCOMPARE(s.count, b - a);
            if (a == b) continue;
            long double sum = 0, sq = 0;
            int32_t lo = INT32_MAX, hi = INT32_MIN;
            for (uint64_t k = a; k < b; ++k) {
                sum += values[k];
                sq += static_cast<long double>(values[k]) * values[k];
                lo = std::min(lo, values[k]);
                hi = std::max(hi, values[k]);
            }
            const long double mean = sum / (b - a);
            long double var = 0;
            for (uint64_t k = a; k < b; ++k) var += (values[k] - mean) * (values[k] - mean);
            var /= (b - a);
            QCOMPARE(s.min, lo);
            QCOMPARE(s.max, hi);
            QCOMPARE(s.peakToPeak, int64_t(hi) - lo);
            QVERIFY(std::fabs(s.mean - double(mean)) <= 1e-9 * std::max(1.0, std::fabs(double(mean))));
            QVERIFY2(
                std::fabs(s.stdDev - std::sqrt(double(var))) <= 1e-6 * std::max(1.0, std::sqrt(double(var))),
                qPrintable(QString("%1 vs %2").arg(s.stdDev).arg(double(std::sqrt(var)))));
            QVERIFY(std::fabs(s.rms - std::sqrt(double(sq / (b - a)))) <= 1e-9 * s.rms + 1e-9);
            QCOMPARE(s.perSecond, double(b - a));
        }
        // By time: [kT0 + 10, kT0 + 19] holds the values stamped in those ms, three each.
        const auto s = TraceStatistics::Of(h, kT0 + 10, kT0 + 19);
        QCOMPARE(s.count, uint64_t(30));
    }

    // Beyond the depth the oldest go, the count stays at the depth and what is left is the newest.
    void depthBound() {
        const uint64_t depth = TraceHistory::kMinDepth;
        TraceHistory h = Ramp(depth + 12'345, depth);
        QCOMPARE(h.Count(), depth);
        QCOMPARE(h.First(), uint64_t(12'345));
        QCOMPARE(h.Value(h.First()), int32_t(12'345 % 97) - 40);
        QCOMPARE(h.Over(0, h.End()).count, depth);
        QCOMPARE(h.LowerBound(kT0), h.First());
        // Held on the heap: at most 8 bytes a value, everything drawing and statistics need included.
        QVERIFY2(h.BytesHeld() <= 8 * depth, qPrintable(QString::number(double(h.BytesHeld()) / depth)));
        // A depth below the minimum is the minimum; a smaller depth drops at once.
        h.SetDepth(10);
        QCOMPARE(h.Depth(), TraceHistory::kMinDepth);
        h.SetDepth(TraceHistory::kMaxDepth * 2);
        QCOMPARE(h.Depth(), TraceHistory::kMaxDepth);
    }

    // A wall clock set back, and a stream slow enough to end chunks early, keep times in order.
    void timesStayInOrder() {
        TraceHistory h(TraceHistory::kMinDepth);
        h.Add(1, kT0);
        h.Add(2, kT0 + 100'000);  // beyond one chunk's offsets
        h.Add(3, kT0 + 50);       // clock set back
        h.Add(4, kT0 + 100'001);
        QCOMPARE(h.Time(2), kT0 + 100'000);
        QCOMPARE(h.LowerBound(kT0 + 1), uint64_t(1));
        QCOMPARE(h.LowerBound(kT0 + 100'001), uint64_t(3));
        QCOMPARE(h.Over(0, 4).sum, int64_t(10));
        QCOMPARE(h.OriginMs(), kT0);
    }

    // Following over a width, held by any move in time; the wheel zooms around the mouse, over an axis
    // only that axis; a drag to the bottom-right zooms to its rectangle, one to the top-left follows again.
    void viewStatePolicies() {
        TraceViewState v;
        double l = 0, r = 0;
        v.SetFollowWidth(10);  // below the narrowest width
        v.TimeSpan(0, 100'000, l, r);
        QCOMPARE(l, 99'000.0);
        QCOMPARE(r, 100'000.0);
        v.SetFollowWidth(std::nullopt);
        v.TimeSpan(5'000, 100'000, l, r);
        QCOMPARE(l, 5'000.0);

        const PlotArea plot{10, 20, 1000, 500};
        const TraceBox shown{0, 10'000, -100, 100};
        // The moment and value under the mouse stay under it.
        const PixelPoint at{260, 145};  // a quarter across, a quarter down: 2500 ms, 50
        v.Wheel(1, at, TraceViewState::Area::Plot, shown, plot);
        QVERIFY(v.Held() && v.ValueZoomed());
        TraceBox z = v.Visible(0, 20'000, -5, 5);
        QCOMPARE(z.right - z.left, 8'000.0);
        QCOMPARE(z.left + 0.25 * (z.right - z.left), 2'500.0);
        QCOMPARE(z.high - z.low, 160.0);
        QCOMPARE(z.high - 0.25 * (z.high - z.low), 50.0);
        // Over the value axis the times stay as they were; Escape's reset follows again.
        v.Reset();
        v.Wheel(-1, at, TraceViewState::Area::ValueAxis, shown, plot);
        QVERIFY(!v.Held() && v.ValueZoomed());
        v.Reset();
        v.Wheel(1, at, TraceViewState::Area::TimeAxis, shown, plot);
        QVERIFY(v.Held() && !v.ValueZoomed());

        v.Reset();
        QCOMPARE(v.EndZoomDrag({110, 70}, {610, 320}, shown, plot), ChartViewState::Drag::Zoomed);
        z = v.Visible(0, 20'000, -5, 5);
        QCOMPARE(z.left, 1'000.0);
        QCOMPARE(z.right, 6'000.0);
        QCOMPARE(z.high, 80.0);
        QCOMPARE(z.low, -20.0);
        QCOMPARE(v.EndZoomDrag({610, 320}, {110, 70}, z, plot), ChartViewState::Drag::Reset);
        QVERIFY(!v.Held() && !v.ValueZoomed());
        QCOMPARE(v.EndZoomDrag({110, 70}, {112, 71}, shown, plot), ChartViewState::Drag::Click);

        // A right drag of 100 pixels to the right shows a tenth earlier, and holds.
        v.Pan(100, 0, shown, plot);
        z = v.Visible(0, 20'000, -5, 5);
        QCOMPARE(z.left, -1'000.0);
        QVERIFY(v.Held());
        // Space runs again; the cursor keys step a pixel column.
        QVERIFY(v.Press(TraceViewState::Key::Hold, std::nullopt, z, plot));
        QVERIFY(!v.Held());
        v.Press(TraceViewState::Key::CursorA, PixelPoint{510, 100}, shown, plot);
        QCOMPARE(*v.CursorA(), 5'000.0);
        v.Press(TraceViewState::Key::CursorARight, std::nullopt, shown, plot);
        QCOMPARE(*v.CursorA(), 5'010.0);
    }

    void ticks_data() {
        QTest::addColumn<double>("span");
        QTest::addColumn<int>("form");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        // From 1000.5 ms after the origin, spans from milliseconds to hours.
        QTest::newRow("ms") << 20.0 << 0 << "1.002 s"
                            << "1.004 s";
        QTest::newRow("s") << 9000.0 << 0 << "2 s"
                           << "3 s";
        QTest::newRow("min") << 600'000.0 << 0 << "1:00"
                             << "2:00";
        QTest::newRow("h") << 36'000'000.0 << 0 << "1:00:00"
                           << "2:00:00";
        QTest::newRow("clock ms") << 20.0 << 1 << "01:00:01.002"
                                  << "01:00:01.004";
        QTest::newRow("clock min") << 600'000.0 << 1 << "01:01"
                                   << "01:02";
    }
    void ticks() {
        QFETCH(double, span);
        QFETCH(int, form);
        QFETCH(QString, first);
        QFETCH(QString, second);
        // The origin is midnight UTC; the local calendar an hour ahead.
        const int64_t origin = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
        const TimeTicks::BreakDown oneHourEast = [](int64_t s) {
            const int64_t local = s + 3600;
            const int64_t day = local % 86400;
            return LocalTime{2026, 1, 1, int(day / 3600), int(day / 60 % 60), int(day % 60), 3600};
        };
        const double from = double(origin) + 1000.5;
        const auto ticks = TimeTicks::Make(from, from + span, 10,
                                           form ? TimeTicks::Form::WallClock : TimeTicks::Form::Elapsed,
                                           origin, oneHourEast);
        QVERIFY(ticks.size() >= 2 && ticks.size() <= 11);
        QCOMPARE(QString::fromStdString(ticks[0].label), first);
        QCOMPARE(QString::fromStdString(ticks[1].label), second);
        QVERIFY(ticks.front().unixMs >= from && ticks.back().unixMs <= from + span);
    }

    // A recording's rows become its values and marks at their own times, whatever slices it comes in.
    void recordingLoadEqualsRows() {
        const std::string text = kHeader +
                                 "2026-01-01T01:00:00.000+01:00,5,#!12,12\n"
                                 "2026-01-01T01:00:00.000+01:00,5,#OK,\n"
                                 "2026-01-01T01:00:00.250+01:00,255,board lost: COM1,\n"
                                 "2026-01-01T01:00:01.000+01:00,1005,\"#!-7,x\"\"\n\",-7\n"
                                 "2026-01-01T01:00:01.001+01:00,1006,#!2147483647,2147483647";
        for (size_t slice : {size_t(1), size_t(7), text.size()}) {
            TraceHistory h(TraceHistory::kMinDepth);
            RecordingReader reader("r.csv", h);
            QCOMPARE(QString::fromStdString(Load(reader, text, slice)), QString());
            QCOMPARE(reader.Rows(), uint64_t(5));
            QCOMPARE(h.Count(), uint64_t(3));
            const int64_t t = 1'767'225'600'000;
            QCOMPARE(h.OriginMs(), t - 5);
            QCOMPARE(h.Value(0), 12);
            QCOMPARE(h.Time(0), t);
            QCOMPARE(h.Value(1), -7);
            QCOMPARE(h.Time(1), t + 1000);
            QCOMPARE(h.Value(2), INT32_MAX);
            QCOMPARE(int(h.Marks().size()), 1);
            QCOMPARE(h.Marks()[0].kind, TraceHistory::MarkKind::BoardLost);
            QCOMPARE(h.Marks()[0].unixMs, t + 250);
        }
    }

    void recordingRefused_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        const QString ok = "2026-01-01T01:00:00.000+01:00,5,#!1,1\n";
        QTest::newRow("empty") << ""
                               << "r.csv:1: empty file: no recording header";
        QTest::newRow("other csv")
            << "a,b\n1,2\n"
            << "r.csv:1: not a recording: the first line is not \"time,elapsed_ms,frame,value\"";
        QTest::newRow("few fields") << QString::fromStdString(kHeader) + ok +
                                           "2026-01-01T01:00:00.000+01:00,5\n"
                                    << "r.csv:3: fewer than four fields";
        QTest::newRow("many fields") << QString::fromStdString(kHeader) + ok + ok.chopped(1) + ",9\n"
                                     << "r.csv:3: more than four fields";
        QTest::newRow("bad time") << QString::fromStdString(kHeader) +
                                         "2026-13-01T01:00:00.000+01:00,5,#!1,1\n"
                                  << "r.csv:2: the time names no moment of the calendar";
        QTest::newRow("bad elapsed") << QString::fromStdString(kHeader) + ok +
                                            "2026-01-01T01:00:00.000+01:00,-5,#!1,1\n"
                                     << "r.csv:3: elapsed_ms is not a whole number of milliseconds";
        QTest::newRow("value beyond 32 bits")
            << QString::fromStdString(kHeader) + "2026-01-01T01:00:00.000+01:00,5,#!2147483648,2147483648\n"
            << "r.csv:2: the value is not a 32-bit integer";
        QTest::newRow("value not the frame's")
            << QString::fromStdString(kHeader) + ok + ok + "2026-01-01T01:00:00.000+01:00,5,#!1,2\n"
            << "r.csv:4: the value is not the number its frame carries";
        QTest::newRow("quotes never end")
            << QString::fromStdString(kHeader) + "2026-01-01T01:00:00.000+01:00,5,\"#!1\n,1\n"
            << "r.csv:2: a quoted frame that never ends";
        QTest::newRow("row too long")
            << QString::fromStdString(kHeader) + ok + "2026-01-01T01:00:00.000+01:00,5,\"#" +
                   QString(20000, 'x') + "\",\n"
            << "r.csv:3: a row longer than 16384 bytes";
        QTest::newRow("line counts quoted line feeds")
            << QString::fromStdString(kHeader) + "2026-01-01T01:00:00.000+01:00,5,\"#a\nb\",\n" +
                   "x,5,#!1,1\n"
            << "r.csv:4: the time is not of the form 2026-12-15T11:30:12.345+01:00";
    }
    void recordingRefused() {
        QFETCH(QString, text);
        QFETCH(QString, error);
        for (size_t slice : {size_t(3), size_t(1) << 20}) {
            TraceHistory h(TraceHistory::kMinDepth);
            RecordingReader reader("r.csv", h);
            QCOMPARE(QString::fromStdString(Load(reader, text.toStdString(), slice)), error);
        }
    }
};

QTEST_APPLESS_MAIN(TraceLogicTest)
#include "TraceLogicTest.moc"
