/*
 * Measures how long the console takes from process start to its first window, against a minimal
 * window program. The parent starts each program as a child with its stdout on a pipe, notes the
 * time just before, and subtracts it from the two times the child prints. Medians over interleaved
 * runs are printed, and their ratio decides the result. The console side is this same executable
 * started again with another argument, which builds the application and its form under an event
 * filter.
 */
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "EndToEnd/Common.h"
#include "ExposeReport.h"
#include "console/Unit1.h"
#include "platform/controls/TApplication.h"

namespace EndToEnd {

namespace {
// At least this many runs of each program, whatever --runs asks: a median of fewer moves too much.
constexpr int kLeastRuns = 21;
constexpr double kTargetRatio = 1.25;

// Seconds from starting a program to its first window exposed, and to that window's first frame.
struct StartTimes {
    double exposed = 0;
    double shown = 0;
};

// Looks at the first occurrence of the prefix only. atoll stops at the first character that is no
// digit, so several numbers can be read out of one text.
std::optional<long long> NumberAfter(const std::string& text, const char* prefix) {
    const size_t at = text.find(prefix);
    if (at == std::string::npos) return std::nullopt;
    return std::atoll(text.c_str() + at + std::strlen(prefix));
}

// Starts `program` and waits for its ExposeReport line.
std::optional<StartTimes> TimeToShown(const std::string& program, const std::vector<std::string>& arguments) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that adddup2 puts on its
    // stdout lacks the flag and survives.
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Taken before the spawn, so that creating and loading the process counts as start-up.
    const Clock::time_point started = Clock::now();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end gone, a child that ends without a full line gives end of file at
    // once, not a wait until the timeout.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return std::nullopt;
    }
    std::string text;
    char buffer[256];
    pollfd wait{out[0], POLLIN, 0};
    // The 30 seconds apply to each wait, not to the whole loop. Both numbers must have arrived by
    // the first newline.
    while (text.find('\n') == std::string::npos && poll(&wait, 1, 30000) > 0) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    // Reaps the child and keeps the next start from overlapping with this one.
    waitpid(child, &status, 0);
    const std::optional<long long> exposed = NumberAfter(text, ExposeReport::kExposedPrefix);
    const std::optional<long long> shown = NumberAfter(text, ExposeReport::kShownPrefix);
    if (!exposed || !shown) return std::nullopt;
    const double start = static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count());
    // The child must report nanoseconds on the same clock and epoch as Clock: a start at
    // 5000000000 and an expose at 5120000000 give 0.12 s.
    return StartTimes{(static_cast<double>(*exposed) - start) / 1e9,
                      (static_cast<double>(*shown) - start) / 1e9};
}

// Sorts its own copy, so the caller's order stays. Needs at least one value; {4, 1, 3, 2} gives
// 2.5.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Samples {
    std::vector<double> exposed;
    std::vector<double> shown;
    void Add(const StartTimes& times) {
        exposed.push_back(times.exposed);
        shown.push_back(times.shown);
    }
    double ExposedMs() const { return Median(exposed) * 1000; }
    double ShownMs() const { return Median(shown) * 1000; }
};

}  // namespace

int RunStartup(const Options& options) {
    if (options.minimal.empty()) Usage("no MinimalWindow program: pass --minimal PATH");
    const int runs = std::max(options.runs, kLeastRuns);
    Samples console;
    Samples minimal;
    Samples minimalWithText;
    // Alternating, so a disturbance of the machine hits both programs alike.
    for (int run = 0; run < runs; ++run) {
        for (int which = 0; which < 2; ++which) {
            // Even runs start with the console, odd ones with the minimal program: in run 1, which
            // 0 compares true with false and picks the minimal one.
            const bool consoleTurn = (which == 0) == (run % 2 == 0);
            const std::optional<StartTimes> times = consoleTurn
                                                        ? TimeToShown("/proc/self/exe", {"--startup-child"})
                                                        : TimeToShown(options.minimal, {});
            if (!times) {
                std::fprintf(stderr, "EndToEndBench: a start-up run reported no shown window\n");
                return 1;
            }
            (consoleTurn ? console : minimal).Add(*times);
        }
        // Only an aid for reading the ratio, so a failed run is skipped here and does not end the
        // bench.
        if (const std::optional<StartTimes> times = TimeToShown(options.minimal, {"--text"}))
            minimalWithText.Add(*times);
    }
    const double ratio = console.ShownMs() / minimal.ShownMs();
    std::printf("mode: startup\n");
    std::printf("runs: %d each, interleaved; medians\n", runs);
    Print("startup_console_shown_median", console.ShownMs(), "ms");
    Print("startup_minimal_shown_median", minimal.ShownMs(), "ms");
    Print("startup_ratio", ratio);
    // Up to the expose alone, as this bench measured before: the first paint is left out.
    Print("startup_console_exposed_median", console.ExposedMs(), "ms");
    Print("startup_minimal_exposed_median", minimal.ExposedMs(), "ms");
    Print("startup_ratio_to_expose", console.ExposedMs() / minimal.ExposedMs());
    if (!minimalWithText.shown.empty()) {
        // For reading the ratio: what one label adds to the minimal window, the font system's start.
        Print("startup_minimal_with_one_label_shown_median", minimalWithText.ShownMs(), "ms");
        Print("startup_ratio_to_minimal_with_one_label", console.ShownMs() / minimalWithText.ShownMs());
    }
    Verdict verdict;
    // The one figure that is judged: with a minimal median of 80 ms the console may take up to 100
    // ms.
    verdict.AtMost("startup_ratio", ratio, kTargetRatio);
    return verdict.Finish();
}

// The program's own start, as console/main.cpp does it, ending once the window is exposed.
int RunStartupChild(char* program) {
    // The application sees the program name alone, without the argument that chose this mode.
    int argc = 1;
    char* argv[] = {program, nullptr};
    TApplication application(argc, argv);
    ExposeReport report;
    // Needs the application object to exist, and comes before the form is created so that none of
    // the window's events are missed.
    QCoreApplication::instance()->installEventFilter(&report);
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->Run();
    return 0;
}

}  // namespace EndToEnd
