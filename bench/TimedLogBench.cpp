// The timed log at its default depth of 10^6 lines of the simulated board's frames: the memory a line
// takes (resident), the search by substring and regular expression, one search step of the pane, and the
// switch of time form and hex. Prints each figure with its target and a verdict; exits 1 on a miss.
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "display/LogSearch.h"
#include "display/TimedLog.h"
#include "display/TimedLogText.h"
#include "platform/views/TimedLogView.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr size_t kLines = TimedLog::kDefaultDepth;
// Where the one frame the operator looks for sits.
constexpr uint64_t kNeedleAt = 777'777;

size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

LocalTime Utc(int64_t s) {
    LocalTime time;
    time.hour = static_cast<int>((s / 3600) % 24);
    time.minute = static_cast<int>((s / 60) % 60);
    time.second = static_cast<int>(s % 60);
    return time;
}

// The simulated board's stream ("#!" and four digits) with the repeat's query and its answer every 50
// lines and a command's answer now and then, one frame every 100 µs.
void Fill(TimedLog& log) {
    char frame[32];
    for (size_t i = 0; i < kLines; ++i) {
        const int64_t ms = static_cast<int64_t>(i / 10);
        if (i == kNeedleAt) {
            log.Add(Direction::Received, "#ERR malformed XQ7", 1'800'000'000'000 + ms, ms);
        } else if (i % 50 == 0) {
            log.Add(Direction::Sent, "#AIS4004\r", 1'800'000'000'000 + ms, ms);
        } else if (i % 997 == 0) {
            log.Add(Direction::Received, "#DOL 0202=1 OK", 1'800'000'000'000 + ms, ms);
        } else {
            const int n = std::snprintf(frame, sizeof frame, "#!%04d", static_cast<int>(1000 + i % 9000));
            log.Add(Direction::Received, std::string_view(frame, static_cast<size_t>(n)),
                    1'800'000'000'000 + ms, ms);
        }
    }
}

template <class F>
double BestMs(int runs, F&& f) {
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

template <class F>
double WorstMs(int runs, F&& f) {
    double worst = 0;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        f();
        worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return worst;
}

int g_misses = 0;
void Report(const char* what, double figure, const char* unit, double target) {
    const bool met = figure <= target;
    if (!met) ++g_misses;
    std::printf("%-52s %10.2f %-6s (target <= %g)  %s\n", what, figure, unit, target, met ? "met" : "MISSED");
}
}  // namespace

int main(int argc, char** argv) {
    // The pane is measured drawing offscreen unless a display is asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const size_t before = ResidentBytes();
    TimedLog log;
    const auto fillStart = Clock::now();
    Fill(log);
    const double fillMs = std::chrono::duration<double, std::milli>(Clock::now() - fillStart).count();
    const size_t after = ResidentBytes();
    // What each frame costs the reply path on its way into the log: the stream brings millions a second.
    Report("adding a line (10^6 lines, first fill)", fillMs * 1e6 / kLines, "ns", 100);
    {
        TimedLog full;
        full.SetDepth(100'000);
        Fill(full);
        const auto start = Clock::now();
        Fill(full);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        Report("adding a line at the depth, the oldest dropped", ms * 1e6 / kLines, "ns", 100);
    }
    std::printf("%zu lines held, %zu in the log's own count\n", log.Size(), log.MemoryBytes());
    Report("resident memory per line", static_cast<double>(after - before) / kLines, "bytes", 64);
    Report("the log's own count per line", static_cast<double>(log.MemoryBytes()) / kLines, "bytes", 64);

    struct Case {
        const char* name;
        SearchQuery query;
        double targetMs;
        size_t expected;  // matches, or SIZE_MAX when not checked
    };
    const std::vector<Case> cases{
        {"substring, case: XQ7", {"XQ7", false, true}, 100, 1},
        {"substring, no case: xq7", {"xq7", false, false}, 100, 1},
        {"substring, common: #!12", {"#!12", false, true}, 100, SIZE_MAX},
        {"regex: ^#ERR .*Q\\d$", {"^#ERR .*Q\\d$", true, true}, 300, 1},
        {"regex, no case: dol \\d+=1", {"dol \\d+=1", true, false}, 300, SIZE_MAX},
        {"regex: #!12[0-9]{2}", {"#!12[0-9]{2}", true, true}, 300, SIZE_MAX},
        {"regex, exponential when backtracking: (a*)*b", {"(a*)*b", true, true}, 300, 0},
    };
    for (const Case& c : cases) {
        size_t found = 0;
        const double ms = BestMs(3, [&] {
            LogSearch search;
            search.SetQuery(c.query);
            search.Update(log);
            found = search.Count();
        });
        char label[96];
        std::snprintf(label, sizeof label, "search 10^6 lines, %s (%zu)", c.name, found);
        Report(label, ms, "ms", c.targetMs);
        if (c.expected != SIZE_MAX && found != c.expected) {
            std::printf("  wrong count: %zu, expected %zu\n", found, c.expected);
            ++g_misses;
        }
    }

    // The pane searches 100,000 lines a turn while the operator types.
    const double step = BestMs(3, [&] {
        LogSearch search;
        search.SetQuery({"^#ERR .*Q\\d$", true, true});
        search.Update(log, 100'000);
    });
    Report("one search step of the pane (regex, 10^5 lines)", step, "ms", 50);

    // A switch redraws the lines in sight: the time of each, the frame and the hex, for a tall pane.
    TimedLogText text(&Utc);
    size_t bytes = 0;
    const auto screen = [&] {
        for (uint64_t n = kLines - 80; n < kLines; ++n) bytes += text.LineText(log, n).size();
    };
    for (const TimeForm form : {TimeForm::Local, TimeForm::SinceStart, TimeForm::Gap}) {
        const double ms = BestMs(5, [&] {
            text.SetTimeForm(form);
            screen();
        });
        const char* names[] = {"local time", "since start", "gap"};
        char label[96];
        std::snprintf(label, sizeof label, "switch to %s on 10^6 lines (80 in sight)", names[int(form)]);
        Report(label, ms, "ms", 100);
    }
    const double hex = BestMs(5, [&] {
        text.SetHex(!text.Hex());
        screen();
    });
    Report("hex switch on 10^6 lines (80 in sight)", hex, "ms", 100);
    // The same in the pane itself: the choice made, the lines in sight drawn at once.
    {
        TimedLogView view(log);
        view.resize(900, 1000);
        view.show();
        QApplication::processEvents();
        auto* form = view.findChild<QComboBox*>("timeForm");
        auto* hexBox = view.findChild<QCheckBox*>("hex");
        QWidget* lines = view.findChild<QWidget*>("lines");
        int index = 0;
        const double formMs = BestMs(6, [&] {
            form->setCurrentIndex(++index % 3);
            lines->repaint();
        });
        Report("the pane: time-form switch, drawn (10^6 lines)", formMs, "ms", 100);
        const double hexMs = BestMs(6, [&] {
            hexBox->setChecked(!hexBox->isChecked());
            lines->repaint();
        });
        Report("the pane: hex switch, drawn (10^6 lines)", hexMs, "ms", 100);
        // A key typed in the search field: the query changes, its first step runs, the count and the
        // lines are drawn; the rest follows in later turns.
        auto* pattern = view.findChild<QLineEdit*>("pattern");
        view.Search({"", true, true});
        const char* typed[] = {"^", "^#", "^#E", "^#ER", "^#ERR", "^#ERR .", "^#ERR .*Q"};
        size_t k = 0;
        // The longest of the keys counts: the window must never be held longer.
        const double keyMs = WorstMs(7, [&] {
            pattern->setText(typed[k++ % 7]);
            lines->repaint();
        });
        Report("the pane: a key typed in the search field, longest", keyMs, "ms", 50);
        while (!view.SearchDone()) QApplication::processEvents();
        auto* filter = view.findChild<QCheckBox*>("filter");
        const double filterMs = BestMs(4, [&] {
            filter->setChecked(!filter->isChecked());
            lines->repaint();
        });
        Report("the pane: filter on or off, drawn", filterMs, "ms", 100);
    }
    // Not a switch: what Save or Copy of every line costs, for the record.
    const double whole =
        BestMs(1, [&] { bytes += text.Text(log, log.FirstNumber(), log.EndNumber()).size(); });
    std::printf("%-52s %10.2f ms     (no target: a save of every line, hex on)\n", "text of all 10^6 lines",
                whole);
    std::printf("%s (%zu bytes formatted)\n", g_misses ? "SOME TARGETS MISSED" : "all targets met", bytes);
    return g_misses ? 1 : 0;
}
