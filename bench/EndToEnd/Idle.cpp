#include <sys/resource.h>

#include <QEventLoop>
#include <QTimer>
#include <cinttypes>
#include <cstdio>

#include "EndToEnd/Common.h"
#include "EndToEnd/ReplyCheck.h"

namespace EndToEnd {

int RunIdle(const Options& options, const QString& portDir) {
    Board board;
    if (!board.Start(options.sim, BoardArguments(portDir)) || !OpenPort()) return 1;
    ReplyCheck check(false, false);
    check.Attach();
    // Start-up work (first paints, fonts) must not count as idle time.
    QEventLoop settle;
    QTimer::singleShot(1000, &settle, &QEventLoop::quit);
    settle.exec();
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const double cpuBefore = CpuSeconds();
    const Clock::time_point start = Clock::now();
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(options.seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    const double wall = Seconds(Clock::now() - start);
    const double cpu = CpuSeconds() - cpuBefore;
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    std::printf("mode: idle\n");
    Print("idle_seconds", wall, "s");
    Print("idle_cpu_seconds", cpu, "s");
    Print("idle_cpu_percent", 100 * cpu / wall, "%");
    std::printf("idle_wakeups: %ld\n",
                (after.ru_nvcsw + after.ru_nivcsw) - (before.ru_nvcsw + before.ru_nivcsw));
    std::printf("idle_chunks: %" PRIu64 "\n", check.Chunks());
    Verdict verdict;
    verdict.Below("idle_cpu_percent", 100 * cpu / wall, 1, "%");
    verdict.Require(check.Chunks() == 0, "the silent board sent bytes");
    return verdict.Finish();
}

}  // namespace EndToEnd
