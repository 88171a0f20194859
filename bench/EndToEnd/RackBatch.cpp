/*
 * Measures how much longer a console run takes over a whole rack of simulated boards than over
 * one. RunRackBatch starts the boards, serves their pseudo-terminals through one ser2net, links a
 * name per board in the port folder to its socket address, then alternates single-board and batch
 * runs of the same plan. RunConsole spawns each run and samples it and its children through /proc
 * until it ends, taking the final CPU times before the process is reaped. Medians over the runs
 * are printed, and the verdict bounds batch time over single time at 1.2.
 */
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "EndToEnd/Common.h"
#include "tests/support/Ser2Net.h"

namespace EndToEnd {

namespace {

// Figures of one process from /proc; a process that has gone reads as nothing.
struct ProcessFigures {
    double cpuSeconds = 0;       // its own user + system time
    double childCpuSeconds = 0;  // its reaped children's
    double peakRssMb = 0;        // VmHWM; a zombie has none left
    double privateMb = 0;        // pages no other process shares: what one more board costs, at most
};

// Private_Clean + Private_Dirty of smaps_rollup, in MB; a walk of the page tables, so read less often.
double PrivateMb(pid_t pid) {
    // A process that has gone gives no lines, so the sum stays 0. A line "Private_Dirty: 2048 kB"
    // adds 2048, which comes back as 2 MB.
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    double kb = 0;
    for (std::string line; std::getline(rollup, line);)
        if (line.rfind("Private_", 0) == 0) kb += std::atof(line.c_str() + line.find(':') + 1);
    return kb / 1024.0;
}

// Leaves privateMb at 0; the caller fills it through PrivateMb at a slower pace. A zombie still
// yields its CPU times here, but a peak of 0, so callers must keep the largest peak they have
// seen.
std::optional<ProcessFigures> ReadFigures(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return std::nullopt;
    // The name may hold blanks and parentheses: the fields start after the last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // Skips the parenthesis and the blank after it, so the first value read is the state.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    std::vector<std::string> values;
    while (values.size() < 15 && fields >> field) values.push_back(field);
    if (values.size() < 15) return std::nullopt;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    // From the state (field 3): utime 14, stime 15, cutime 16, cstime 17.
    ProcessFigures figures;
    // values[0] is field 3, so field n sits at index n - 3: utime, field 14, is values[11]. The
    // times are in clock ticks; 250 ticks at 100 a second make 2.5 s.
    figures.cpuSeconds = (std::stod(values[11]) + std::stod(values[12])) / tick;
    figures.childCpuSeconds = (std::stod(values[13]) + std::stod(values[14])) / tick;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) figures.peakRssMb = std::atof(line.c_str() + 6) / 1024.0;
    return figures;
}

// Finds direct children only, by comparing the parent pid in every process's stat. Processes come
// and go during the scan, so one that vanishes before its stat is read is skipped; an unreadable
// /proc gives an empty list.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (!proc) return children;
    while (const dirent* entry = readdir(proc)) {
        // Process directories are named by pid, which never starts with 0; this passes over
        // entries such as "self" and "meminfo".
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string text;
        if (!std::getline(stat, text)) continue;
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        // From "42 (a b) S 17 ..." this reads the state S and the parent 17, starting just after
        // the last parenthesis.
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
            children.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
    closedir(proc);
    return children;
}

struct Run {
    double wallSeconds = 0;
    // Stays -1 when the console was ended by a signal, so such a run cannot look like exit status
    // 0.
    int status = -1;
    double ownCpuSeconds = 0;       // the console started (the batch's parent, or the single run)
    double childrenCpuSeconds = 0;  // its board runs, all of them, exactly
    double peakRssMb = 0;           // the console started, from wait4: the largest of it and its children
    double ownPeakRssMb = 0;        // sampled
    std::map<pid_t, ProcessFigures> boards;  // each board run's last sample
    std::string out;
};

// A file that cannot be opened reads as an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs the console to its end, sampling it and its children every 50 ms; one still running at `limit`
// is killed, and the run is no run.
std::optional<Run> RunConsole(const std::string& console, const std::vector<std::string>& arguments,
                              const std::string& outPath, Clock::duration limit) {
    // Output goes to files, not pipes, so the console cannot block on a full pipe while this
    // process is busy sampling.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Kept apart from stdout, so that only stdout is searched for passes; this text is shown when
    // a run fails.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (outPath + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The pointers borrow from console and arguments, which outlive the spawn call. The array has
    // to end in a null pointer.
    std::vector<char*> argv{const_cast<char*>(console.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of setting errno, hence
    // strerror(spawned) below.
    const int spawned = posix_spawn(&pid, console.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "EndToEndBench: cannot start %s: %s\n", console.c_str(), std::strerror(spawned));
        return std::nullopt;
    }
    Run run;
    Clock::time_point nextSample = start;
    int samples = 0;
    for (;;) {
        // Zeroed each time because waitid with WNOHANG also returns 0 when nothing has ended yet;
        // only si_pid then tells the two cases apart.
        siginfo_t info{};
        // Not reaped yet, so that its own and its children's times can still be read.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            break;
        if (Clock::now() - start > limit) {
            std::fprintf(stderr, "EndToEndBench: the console was still running after %.0f s\n",
                         Seconds(limit));
            // Asked first, so that a batch stops its board runs too.
            ::kill(pid, SIGTERM);
            // Time for the console to end its children before the kill that cannot be caught. The
            // pid is not reaped until waitpid below, so it cannot have passed to another process
            // meanwhile.
            std::this_thread::sleep_for(2s);
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return std::nullopt;
        }
        if (Clock::now() >= nextSample) {
            // Steps from the due time, not from now, so a late sample does not shift the rest: one
            // due at 100 ms but taken at 130 ms is still followed by one due at 150 ms.
            nextSample += 50ms;
            // True for samples 0, 5, 10 and so on, so private pages are read about every 250 ms.
            const bool walk = samples++ % 5 == 0;
            if (const auto own = ReadFigures(pid))
                run.ownPeakRssMb = std::max(run.ownPeakRssMb, own->peakRssMb);
            for (const pid_t child : ChildrenOf(pid))
                if (const auto figures = ReadFigures(child)) {
                    ProcessFigures& kept = run.boards[child];
                    // CPU time only grows, so the newest reading replaces the old one. The peak
                    // needs the maximum, since a child that has become a zombie reads as 0.
                    kept.cpuSeconds = figures->cpuSeconds;
                    kept.peakRssMb = std::max(kept.peakRssMb, figures->peakRssMb);
                    if (walk) kept.privateMb = std::max(kept.privateMb, PrivateMb(child));
                }
        }
        // Bounds how late the end is noticed, and with it the error in the wall time, to about
        // this pause plus one round of sampling.
        std::this_thread::sleep_for(5ms);
    }
    run.wallSeconds = Seconds(Clock::now() - start);
    // The console is a zombie here: its times are final, and its children's total covers those it
    // has waited for. This must come before wait4, which removes its /proc entry.
    if (const auto figures = ReadFigures(pid)) {
        run.ownCpuSeconds = figures->cpuSeconds;
        run.childrenCpuSeconds = figures->childCpuSeconds;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Linux gives ru_maxrss in kB.
    run.peakRssMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.out = ReadText(outPath);
    return run;
}

int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle two:
// {9, 1, 4, 2} gives 3. No values give 0.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Numbers from 1, padded to two digits: 3 gives RACKB-03. The batch run's pattern RACKB-* must
// keep matching these names.
std::string BoardName(int n) {
    char name[24];
    std::snprintf(name, sizeof name, "RACKB-%02d", n);
    return name;
}

}  // namespace

// The setup order matters: the boards make their links first, ser2net is given the devices those
// links lead to, and the console's names are made last. A failed setup step or a console run
// without a result returns 1 with no figures printed at the end.
int RunRackBatch(const Options& options, const QString& portDir) {
    if (options.console.empty()) Usage("no console program: pass --console PATH");
    if (!Ser2Net::Installed()) {
        std::fprintf(stderr, "EndToEndBench: %s is not installed (apt-get install ser2net)\n",
                     Ser2Net::kProgram);
        return 1;
    }
    // The boards' own links apart, where the console does not list them.
    QTemporaryDir boardDir;
    QTemporaryDir files;
    if (!boardDir.isValid() || !files.isValid()) return 1;
    const int count = options.batch;
    // Declared before the server, so on return the server is destroyed first and the boards after
    // it.
    std::vector<std::unique_ptr<Board>> boards;
    std::vector<std::pair<std::string, Ser2Net::Accepter>> served;
    std::vector<uint16_t> ports;
    for (int n = 1; n <= count; ++n) {
        const QString name = QString("B%1").arg(n);
        boards.push_back(std::make_unique<Board>());
        if (!boards.back()->Start(options.sim, {"--port-dir", boardDir.path(), "--name", name, "--stream",
                                                "max", "--baud", "115200"}))
            return 1;
        // Nothing listens on a chosen port until the server starts, so the same number could be
        // offered twice; one already in the list is refused, as is 0.
        uint16_t port = 0;
        while (port == 0 || std::find(ports.begin(), ports.end(), port) != ports.end())
            port = Ser2Net::FreePort();
        ports.push_back(port);
        // Reads the link the board has just made, so the link has to exist by the time Start
        // returns true.
        served.push_back(
            {QFileInfo(boardDir.filePath(name)).symLinkTarget().toStdString(), {"tcp", port, ""}});
    }
    Ser2Net server;
    if (!server.Start(served)) {
        std::fprintf(stderr, "EndToEndBench: ser2net did not come up on 127.0.0.1 for %d boards\n", count);
        return 1;
    }
    for (int n = 1; n <= count; ++n) {
        // Not QFile::link: the target is an address, which must stay as written.
        const std::string link = (portDir + "/").toStdString() + BoardName(n);
        // Names count from 1 and ports from 0: RACKB-03 leads to ports[2].
        const std::string target = "socket://127.0.0.1:" + std::to_string(ports[static_cast<size_t>(n - 1)]);
        if (::symlink(target.c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "EndToEndBench: cannot link %s to %s\n", link.c_str(), target.c_str());
            return 1;
        }
    }
    std::printf("server: one ser2net on 127.0.0.1, %d connections, %s..%s -> socket://127.0.0.1:%u..\n",
                count, BoardName(1).c_str(), BoardName(count).c_str(), ports.front());
    // Values all along: the stream is read and shown for the whole wait, then must still be coming.
    const std::string plan = files.filePath("rack.plan").toStdString();
    {
        // The inner block closes the file, so the plan is fully written before a console reads it.
        // 2.5 seconds become "wait 2500ms".
        std::ofstream file(plan);
        file << "case streaming\nwait " << static_cast<long>(options.seconds * 1000)
             << "ms\nexpect 500 values in 1000..9999 within 2s\n";
    }
    const std::vector<std::string> one = {"--run", plan, "--port", BoardName(1)};
    // No shell is involved in the spawn, so the console receives the pattern as written and
    // matches it itself.
    const std::vector<std::string> all = {"--run", plan, "--port", "RACKB-*"};

    // Wall and CPU lists get one value per run, but boardRss and boardPrivate get one per board
    // process seen in each batch.
    std::vector<double> oneWall, allWall, oneCpu, boardCpu, boardCpuShare, boardRss, boardPrivate, oneRss,
        parentCpu, parentRss;
    double boardCpuMax = 0, boardRssMax = 0;
    Verdict verdict;
    const std::string out = files.filePath("console.out").toStdString();
    // Interleaved, so that a disturbance of the machine hits both alike.
    for (int run = 0; run < options.runs; ++run) {
        for (int which = 0; which < 2; ++which) {
            // Swaps the order every round: single then batch in run 0, batch then single in run 1.
            const bool batch = (which == 0) == (run % 2 == 1);
            // ser2net takes a moment to let the last connection go; an open before that is refused.
            const Clock::time_point settled = Clock::now() + 500ms;
            while (Clock::now() < settled) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // The limit is the plan's wait in whole seconds plus 60: a wait of 20 s allows 80 s.
            const std::optional<Run> result =
                RunConsole(options.console, batch ? all : one, out,
                           std::chrono::seconds(static_cast<long>(options.seconds) + 60));
            if (!result) return 1;
            const int passed = Occurrences(result->out, "PASS  streaming");
            std::printf("run %d, %s: %.3f s, exit status %d, %d of %d boards passed\n", run + 1,
                        batch ? "batch of all" : "one board", result->wallSeconds, result->status, passed,
                        batch ? count : 1);
            // The exit status alone would not show that every board took part, so the passes are
            // counted against the boards as well.
            if (result->status != 0 || passed != (batch ? count : 1)) {
                std::fprintf(stderr, "EndToEndBench: the console's run did not pass:\n%s%s\n",
                             result->out.c_str(), ReadText(out + ".err").c_str());
                // The loop goes on and this run's figures still enter the medians; the failure is
                // kept in the verdict.
                verdict.Require(false, "a run did not pass on every board");
            }
            if (!batch) {
                oneWall.push_back(result->wallSeconds);
                oneCpu.push_back(result->ownCpuSeconds / result->wallSeconds * 100);
                oneRss.push_back(result->peakRssMb);
                continue;
            }
            allWall.push_back(result->wallSeconds);
            parentCpu.push_back(result->ownCpuSeconds / result->wallSeconds * 100);
            // The sampled peak, because wait4's figure may belong to a board run instead of the
            // parent.
            parentRss.push_back(result->ownPeakRssMb);
            // The exact total shared out evenly: 6 s over 12 boards is 0.5 s each, and in a 20 s
            // run that is 2.5 % of a core.
            boardCpu.push_back(result->childrenCpuSeconds / count);
            boardCpuShare.push_back(result->childrenCpuSeconds / count / result->wallSeconds * 100);
            double sampled = 0;
            for (const auto& [pid, figures] : result->boards) {
                boardRss.push_back(figures.peakRssMb);
                boardPrivate.push_back(figures.privateMb);
                boardRssMax = std::max(boardRssMax, figures.peakRssMb);
                boardCpuMax = std::max(boardCpuMax, figures.cpuSeconds);
                // Misses what a board run used after its last sample; printing it beside the exact
                // total shows how much.
                sampled += figures.cpuSeconds;
            }
            std::printf(
                "  board runs seen: %zu; CPU of all, exact %.2f s, sampled %.2f s; peak resident "
                "of the batch (wait4) %.1f MB\n",
                result->boards.size(), result->childrenCpuSeconds, sampled, result->peakRssMb);
        }
    }
    // Medians of 21 s for the batch and 20 s for one board give 1.05.
    const double ratio = Median(allWall) / Median(oneWall);
    std::printf("mode: a batch over %d boards behind ser2net, each streaming at 115200 baud\n", count);
    std::printf("plan: wait %g s, then 500 values within 2 s; %d runs of each, interleaved\n",
                options.seconds, options.runs);
    Print("one_board_wall_median", Median(oneWall), "s");
    Print("batch_wall_median", Median(allWall), "s");
    Print("one_board_cpu_median", Median(oneCpu), "% of a core");
    Print("one_board_peak_rss_median", Median(oneRss), "MB");
    Print("batch_per_board_cpu_median", Median(boardCpu), "s");
    Print("batch_per_board_cpu_share_median", Median(boardCpuShare), "% of a core");
    // Taken from samples, since the exact total cannot be split by board.
    Print("batch_per_board_cpu_max", boardCpuMax, "s (sampled)");
    Print("batch_per_board_peak_rss_median", Median(boardRss), "MB");
    Print("batch_per_board_peak_rss_max", boardRssMax, "MB");
    Print("batch_per_board_private_median", Median(boardPrivate), "MB (sampled: not shared with the others)");
    Print("batch_parent_cpu_median", Median(parentCpu), "% of a core");
    Print("batch_parent_peak_rss_median", Median(parentRss), "MB");
    verdict.AtMost("batch_over_one_board", ratio, 1.2);
    return verdict.Finish();
}

}  // namespace EndToEnd
