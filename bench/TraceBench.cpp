// The trace's speed and memory: a full redraw at 1920 x 1080 over 10^7 values (the whole history and
// zooms), statistics of ranges of 10^7 values, loading a recording of 10^6 rows (10^7 with --full), and
// the resident memory a value costs. Prints figures and a verdict per target; exit status 1 when one
// is missed.
#include <unistd.h>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "display/RecordingReader.h"
#include "display/TraceDecimation.h"
#include "display/TraceStatistics.h"
#include "link/RecordingFormat.h"
#include "platform/eventloop/Clocks.h"
#include "platform/files/FileSlices.h"
#include "platform/views/TraceView.h"

namespace {
using Clock = std::chrono::steady_clock;
// Milliseconds, the unit TimeAt counts in.
constexpr int64_t kT0 = 1'800'000'000'000;
// Set by Verdict and by the checks in main, and not cleared again, so a single miss decides the
// exit status.
bool g_failed = false;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The first two fields of statm are the total and resident sizes in pages, hence the page size
// factor. If the file cannot be opened or parsed the result is 0.
size_t ResidentBytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
}

// A value equal to the limit passes.
void Verdict(const char* what, double value, double limit, const char* unit) {
    const bool ok = value <= limit;
    g_failed |= !ok;
    std::printf("  %-52s %10.3f %-8s (target <= %g) %s\n", what, value, unit, limit, ok ? "PASS" : "FAIL");
}

struct Figures {
    double median = 0;
    double max = 0;
};
// Each run is timed on its own. There must be at least one run, as the results are read from the
// sorted list without a check for empty.
template <class F>
Figures Time(int runs, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        t.push_back(Ms(Clock::now() - start));
    }
    std::sort(t.begin(), t.end());
    // For an even number of runs this is the upper of the two middle values: with 60 runs, the
    // 31st smallest.
    return {t[t.size() / 2], t.back()};
}

// 10^7 values at 2 MB/s of frames, about 200,000 a second: a noisy sine, one spike of one sample.
constexpr uint64_t kValues = 10'000'000;
constexpr uint64_t kSpike = 6'543'210;
// The noise term lies within -20..20 and the sine within -1000..1000, so the spike of 2,000,000 is
// the one clear maximum. The value depends on k alone, so the history and the recordings hold the
// same series.
int32_t ValueAt(uint64_t k) {
    if (k == kSpike) return 2'000'000;
    return int32_t(std::lround(1000 * std::sin(double(k) / 5000.0))) + int32_t(k * 7919 % 41) - 20;
}
// Integer division gives 200 successive values the same millisecond: k = 1000 is at kT0 + 5. The
// 10^7 values span about 50 s.
int64_t TimeAt(uint64_t k) {
    return kT0 + int64_t(k / 200);
}
}  // namespace

int main(int argc, char** argv) {
    // Recognised only as the first argument.
    const bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
    // Must be set before the QApplication is built, which picks its platform then.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::printf("Trace: %llu values\n", (unsigned long long)kValues);
    // Taken before the history exists, so both its construction and its filling count towards the
    // memory per value.
    const size_t before = ResidentBytes();
    TraceHistory history(kValues);
    const auto fill = Clock::now();
    for (uint64_t k = 0; k < kValues; ++k) history.Add(ValueAt(k), TimeAt(k));
    const double fillMs = Ms(Clock::now() - fill);
    const size_t after = ResidentBytes();
    std::printf("  filled in %.0f ms (%.1f M values/s); held on the heap %.2f bytes/value\n", fillMs,
                double(kValues) / fillMs / 1000, double(history.BytesHeld()) / double(kValues));
    Verdict("resident memory per value", double(after - before) / double(kValues), 8, "bytes");

    TraceView view;
    view.resize(1920, 1080);
    // The view gets a pointer; the history is declared before it and so outlives it.
    view.SetHistory(&history);
    QImage image(1920, 1080, QImage::Format_RGB32);
    const double first = double(history.Time(history.First()));
    // End() is one past the newest value.
    const double last = double(history.Time(history.End() - 1));
    struct Zoom {
        const char* name;
        double left;
        double width;
    };
    const double spikeMs = double(TimeAt(kSpike));
    // Left edge and width in milliseconds; a width of 0 stands for the whole history. The spike is
    // at kT0 + 32716, so the 10 s zoom runs from kT0 + 27716 to kT0 + 37716.
    const Zoom zooms[] = {
        {"whole history", 0, 0},
        {"a tenth", first + (last - first) * 0.3, (last - first) / 10},
        {"a thousandth, the spike inside", spikeMs - (last - first) / 2000, (last - first) / 1000},
        {"10 s", spikeMs - 5000, 10'000},
        {"1 s", spikeMs - 500, 1000},
        {"20 ms", spikeMs - 10, 20}};
    std::printf("Full redraw at 1920 x 1080:\n");
    for (const Zoom& z : zooms) {
        view.State().Reset();
        view.State().SetFollowWidth(std::nullopt);
        // Only the time span counts here: the check after drawing looks for a top of 2,000,000,
        // not the 0 and 1 given.
        if (z.width > 0) view.State().Hold({z.left, z.left + z.width, 0, 1});
        const Figures f = Time(60, [&] {
            QPainter painter(&image);
            // A painter on an image does not take over the widget's font, so it is set by hand.
            painter.setFont(view.font());
            view.Render(painter, image.rect());
        });
        // The spike must be in what was drawn whenever its time is shown.
        const TraceBox& shown = view.Shown();
        // Zooms without the spike skip this: the tenth ends near kT0 + 20000, well before it. The
        // negated comparison also catches a NaN.
        if (spikeMs >= shown.left && spikeMs <= shown.right && !(shown.high >= 2'000'000)) {
            std::printf("  %s: the spike is not inside the range drawn\n", z.name);
            g_failed = true;
        }
        char what[96];
        std::snprintf(what, sizeof what, "%s: median", z.name);
        Verdict(what, f.median, 8, "ms");
        std::snprintf(what, sizeof what, "%s: max", z.name);
        Verdict(what, f.max, 16, "ms");
    }

    std::printf("Statistics:\n");
    // A fixed seed, so each start of the program measures the same ranges.
    std::mt19937_64 random(1);
    const Figures whole = Time(20, [&] {
        const auto s = TraceStatistics::OfIndices(history, history.First(), history.End(), last - first);
        // A wrong count or maximum fails the run however fast it was.
        if (s.count != kValues || s.max != 2'000'000) g_failed = true;
    });
    Verdict("all 10^7 values: max", whole.max, 5, "ms");
    const Figures ranges = Time(200, [&] {
        // Both are below kValues, and the swap puts them in order, since a range runs from its
        // lower index. Drawing the two numbers is part of the time.
        uint64_t a = random() % kValues, b = random() % kValues;
        if (a > b) std::swap(a, b);
        (void)TraceStatistics::OfIndices(history, a, b, 1000);
    });
    Verdict("random ranges: max", ranges.max, 5, "ms");

    std::printf("Loading a recording:\n");
    for (uint64_t rows : {uint64_t(1'000'000), uint64_t(10'000'000)}) {
        if (rows > 1'000'000 && !full) {
            std::printf("  10^7 rows: not run (give --full)\n");
            continue;
        }
        // A writable array, because mkstemp replaces the X's in place; afterwards it holds the
        // name of the file created.
        char path[] = "/tmp/trace-bench-XXXXXX";
        const int fd = mkstemp(path);
        // Status 2 means that the recording could not be written, as distinct from 1 for a missed
        // target.
        if (fd < 0) return 2;
        IsoTimeFormatter<LocalTime (*)(int64_t)> clock(&Clocks::LocalTimeAt);
        std::string text = kRecordingHeader;
        size_t bytes = 0;
        for (uint64_t k = 0; k < rows; ++k) {
            const int32_t v = ValueAt(k);
            AppendRecordingRow(text, clock.Format(TimeAt(k)), int64_t(k / 200), "#!" + std::to_string(v), v);
            // Rows go out in batches of a little over 4 MiB, and the last row flushes what
            // remains. None of this is timed.
            if (text.size() > (1 << 22) || k + 1 == rows) {
                if (write(fd, text.data(), text.size()) != ssize_t(text.size())) return 2;
                bytes += text.size();
                text.clear();
            }
        }
        close(fd);
        // Deep enough for every row, so the count can be compared with the rows written.
        TraceHistory loaded(std::max<uint64_t>(rows, TraceHistory::kMinDepth));
        const auto start = Clock::now();
        {
            FileSlices file(path);
            RecordingReader reader(path, loaded);
            // Slices of up to 1 MiB; an empty one ends the loop, and Finish follows once the last
            // has been fed.
            for (std::string slice; !(slice = file.Read(1 << 20)).empty();) reader.Feed(slice);
            reader.Finish();
        }
        // Read after the inner block closes, so destroying the reader and the file object is
        // included.
        const double ms = Ms(Clock::now() - start);
        unlink(path);
        if (loaded.Count() != rows) g_failed = true;
        char what[96];
        std::snprintf(what, sizeof what, "%llu rows (%.0f MB)", (unsigned long long)rows,
                      double(bytes) / 1e6);
        // Both limits ask for the same rate, a million rows a second.
        Verdict(what, ms / 1000, rows > 1'000'000 ? 10 : 1, "s");
    }
    std::printf(g_failed ? "Verdict: FAIL\n" : "Verdict: PASS\n");
    return g_failed ? 1 : 0;
}
