/*
 * Measures how much CPU time and how many context switches the console spends when nothing
 * happens, either with a silent board connected or while it waits for one that was unplugged. The
 * board and port come up first, then the waiting state if asked for, then a settling second, and
 * only then are the counters read around a timed event loop. The verdict fails on too much CPU or
 * on any chunk received.
 */
#include <sys/resource.h>

#include <QEventLoop>
#include <QTimer>
#include <cinttypes>
#include <cstdio>

#include "EndToEnd/Common.h"
#include "EndToEnd/NetworkServer.h"
#include "EndToEnd/ReplyCheck.h"
#include "console/BoardFollowing.h"
#include "console/Unit1.h"

namespace EndToEnd {

int RunIdle(const Options& options, const QString& portDir) {
    Board board;
    NetworkServer server;
    const bool network = !options.network.empty();
    // The board must be running before the port is opened, so || stops at the first failure. The
    // empty argument list asks for no stream.
    if (network ? !StartNetworkBoard(options, portDir, board, server, {})
                : !board.Start(options.sim, BoardArguments(portDir)) || !OpenPort())
        return 1;
    ReplyCheck check(false, false);
    check.Attach();
    const bool waiting = options.mode == Options::Mode::Waiting;
    if (waiting) {
        // The board goes away for good; the repeat keeps ticking into the wait.
        board.Unplug();
        QEventLoop lost;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &lost, [&] {
            if (Form1->Following().Waiting()) lost.quit();
        });
        poll.start(10);
        QTimer::singleShot(5000, &lost, &QEventLoop::quit);
        lost.exec();
        // The loop above ends on success or after 5 seconds alike, so the state is tested again to
        // tell the two apart.
        if (!Form1->Following().Waiting()) {
            std::fprintf(stderr, "EndToEndBench: the console did not begin to wait for the board\n");
            return 1;
        }
        Form1->btAutoRepeatClick(nullptr);
    }
    // Start-up work (first paints, fonts) must not count as idle time.
    QEventLoop settle;
    QTimer::singleShot(1000, &settle, &QEventLoop::quit);
    settle.exec();
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const double cpuBefore = CpuSeconds();
    const Clock::time_point start = Clock::now();
    QEventLoop loop;
    // Running an event loop instead of sleeping lets the console's own timers fire, and their cost
    // is what is measured.
    QTimer::singleShot(static_cast<int>(options.seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    const double wall = Seconds(Clock::now() - start);
    const double cpu = CpuSeconds() - cpuBefore;
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const std::string mode = waiting ? "waiting" : "idle";
    std::printf("mode: %s%s%s\n", mode.c_str(), network ? ", network port " : "",
                network ? (options.network + "://").c_str() : "");
    Print((mode + "_seconds").c_str(), wall, "s");
    Print((mode + "_cpu_seconds").c_str(), cpu, "s");
    Print((mode + "_cpu_percent").c_str(), 100 * cpu / wall, "%");
    // Voluntary and involuntary context switches since `before` stand in for wake-ups. The figure
    // is printed without a target.
    std::printf("%s_wakeups: %ld\n", mode.c_str(),
                (after.ru_nvcsw + after.ru_nivcsw) - (before.ru_nvcsw + before.ru_nivcsw));
    std::printf("%s_chunks: %" PRIu64 "\n", mode.c_str(), check.Chunks());
    Verdict verdict;
    // Percent of one core: 0.3 CPU seconds over 60 seconds is 0.5%, which passes when idle but
    // misses the stricter waiting limit.
    verdict.Below((mode + "_cpu_percent").c_str(), 100 * cpu / wall, waiting ? 0.1 : 1, "%");
    if (waiting) verdict.Require(Form1->Following().Waiting(), "the console stopped waiting");
    verdict.Require(check.Chunks() == 0, "the silent board sent bytes");
    return verdict.Finish();
}

}  // namespace EndToEnd
