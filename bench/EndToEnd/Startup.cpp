/*
 * Measures how long the console takes from being spawned to its first exposed window, next to a
 * minimal program measured the same way. RunStartup spawns both in turn through TimeToExposed,
 * which reads the moment of exposure from the child's standard output, and judges the ratio of the
 * two medians. The console's side is this same executable started again with --startup-child;
 * RunStartupChild is the matching entry, where an event filter does the reporting.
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
// Starts `program` and returns the seconds until it reported its first window exposed.
std::optional<double> TimeToExposed(const std::string& program, const std::vector<std::string>& arguments) {
    // Close-on-exec keeps both pipe ends out of the child. The copy that dup2 puts on its standard
    // output does not inherit the flag, so that one survives.
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Taken after the arguments are built, so only the spawn and the child's own start count.
    const Clock::time_point started = Clock::now();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, a child that exits without reporting would never give
    // end of file, and the loop below would sit out its timeout.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return std::nullopt;
    }
    std::string text;
    char buffer[256];
    pollfd wait{out[0], POLLIN, 0};
    // One full line is enough. The 30 seconds bound each wait for output, not the sum of them.
    while (text.find('\n') == std::string::npos && poll(&wait, 1, 30000) > 0) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    const size_t at = text.find(ExposeReport::kPrefix);
    if (at == std::string::npos) return std::nullopt;
    const long long exposed = std::atoll(text.c_str() + at + std::strlen(ExposeReport::kPrefix));
    // The child's stamp must be nanoseconds of the same clock as Clock, or the difference means
    // nothing. A start at 5000000000 and an exposure at 5250000000 give 0.25 s.
    return (static_cast<double>(exposed) -
            static_cast<double>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count())) /
           1e9;
}

// Sorts its own copy, so the caller's order stays. Needs at least one value; {3, 1, 2} gives 2 and
// {1, 2, 3, 4} gives 2.5.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int RunStartup(const Options& options) {
    if (options.minimal.empty()) Usage("no MinimalWindow program: pass --minimal PATH");
    std::vector<double> console;
    std::vector<double> minimal;
    std::vector<double> minimalWithText;
    // Alternating, so a disturbance of the machine hits both programs alike.
    for (int run = 0; run < options.runs; ++run) {
        for (int which = 0; which < 2; ++which) {
            // Run 0 goes console then minimal, run 1 minimal then console, so neither program
            // gains from always being second.
            const bool consoleTurn = (which == 0) == (run % 2 == 0);
            const std::optional<double> seconds = consoleTurn
                                                      ? TimeToExposed("/proc/self/exe", {"--startup-child"})
                                                      : TimeToExposed(options.minimal, {});
            if (!seconds) {
                std::fprintf(stderr, "EndToEndBench: a start-up run reported no exposed window\n");
                return 1;
            }
            (consoleTurn ? console : minimal).push_back(*seconds);
        }
        // An extra figure only: a failure here drops the sample and does not end the benchmark.
        if (const std::optional<double> seconds = TimeToExposed(options.minimal, {"--text"}))
            minimalWithText.push_back(*seconds);
    }
    const double consoleMs = Median(console) * 1000;
    const double minimalMs = Median(minimal) * 1000;
    std::printf("mode: startup\n");
    std::printf("runs: %d each\n", options.runs);
    Print("startup_console_median", consoleMs, "ms");
    Print("startup_minimal_median", minimalMs, "ms");
    Print("startup_ratio", consoleMs / minimalMs);
    if (!minimalWithText.empty()) {
        // For reading the ratio: what one label adds to the minimal window.
        const double withTextMs = Median(minimalWithText) * 1000;
        Print("startup_minimal_with_one_label_median", withTextMs, "ms");
        Print("startup_ratio_to_minimal_with_one_label", consoleMs / withTextMs);
    }
    Verdict verdict;
    verdict.AtMost("startup_ratio", consoleMs / minimalMs, 1.3);
    return verdict.Finish();
}

// The program's own start, as console/main.cpp does it, ending once the window is exposed.
int RunStartupChild(char* program) {
    // Declared before the application object so that they outlive it; Qt refers to argc and argv
    // for as long as the application exists.
    int argc = 1;
    char* argv[] = {program, nullptr};
    TApplication application(argc, argv);
    ExposeReport report;
    // Installed before the form exists, so the first expose event cannot slip past.
    QCoreApplication::instance()->installEventFilter(&report);
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->Run();
    return 0;
}

}  // namespace EndToEnd
