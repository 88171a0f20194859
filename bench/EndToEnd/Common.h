#pragma once

// What the end-to-end bench's modes share: options, the simulated board, the console's window and port,
// and the process figures (CPU, memory, GUI lateness).
#include <signal.h>

#include <QEventLoop>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef TOLVANE_BOARD_SIM
#define TOLVANE_BOARD_SIM ""
#endif
#ifndef TOLVANE_CONSOLE
#define TOLVANE_CONSOLE ""
#endif
#ifndef TOLVANE_MINIMAL_WINDOW
#define TOLVANE_MINIMAL_WINDOW ""
#endif

namespace EndToEnd {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Seconds(Clock::duration d);

struct Options {
    enum class Mode { Stream, Idle, Waiting, Baud, Startup, Soak, StartupChild, Opens, Batch };
    Mode mode = Mode::Stream;
    double seconds = 60;
    uint64_t count = 0;
    unsigned long baud = 0;
    uint64_t seed = 1;
    // Stream mode: dd reads the same board stream first, for the console's rate beside the pty's own.
    bool versusDd = false;
    // A plain stream's log and chart are checked after each chunk, not only at the end.
    bool fullCheck = false;
    int runs = 7;
    std::string sim = TOLVANE_BOARD_SIM;
    std::string minimal = TOLVANE_MINIMAL_WINDOW;
    std::string record;
    // Characters of each stream frame before its CR: 6 for plain frames, up to 999 for long log lines.
    size_t width = 6;
    // The operator's mouse sweeping over the chart meanwhile.
    bool mouse = false;
    // The keyboard focus in the log meanwhile, where its caret blinks.
    bool focusLog = false;
    // The timed log's pane open and following meanwhile.
    bool timedLog = false;
    // The trace window open meanwhile, following the last 10 s.
    bool trace = false;
    // "socket" or "rfc2217": the board behind ser2net on 127.0.0.1, reached through a network port.
    std::string network;
    // Opens mode: the board streams as fast as it is read throughout, and each port is also opened by a
    // headless console (--run) beside the window's opens.
    bool streamingBoard = false;
    // Batch mode: boards behind one ser2net, each streaming at 115200 baud, run by the console given.
    int batch = 0;
    std::string console = TOLVANE_CONSOLE;
};

[[noreturn]] void Usage(const char* complaint);
Options ParseOptions(int argc, char** argv);

void PrintMachine();
void Print(const char* key, double value, const char* unit = "");

// A mode's verdict: each figure with a target is printed beside it, and any miss fails the run.
class Verdict {
public:
    void AtMost(const char* key, double value, double limit, const char* unit = "") {
        Target(key, value, "<=", limit, unit, value <= limit);
    }
    void Below(const char* key, double value, double limit, const char* unit = "") {
        Target(key, value, "<", limit, unit, value < limit);
    }
    void AtLeast(const char* key, double value, double limit, const char* unit = "") {
        Target(key, value, ">=", limit, unit, value >= limit);
    }
    void Require(bool met, const std::string& failure) {
        if (!met) m_failures.push_back(failure);
    }
    // Prints the RESULT line; the process's exit status.
    int Finish() const {
        std::string verdict = m_failures.empty() ? "PASS" : "FAIL (";
        for (size_t i = 0; i < m_failures.size(); ++i) verdict += (i ? ", " : "") + m_failures[i];
        if (!m_failures.empty()) verdict += ")";
        std::printf("RESULT: %s\n", verdict.c_str());
        return m_failures.empty() ? 0 : 1;
    }

private:
    void Target(const char* key, double value, const char* relation, double limit, const char* unit,
                bool met) {
        const char* space = *unit ? " " : "";
        std::printf("target %s: %s %g%s%s, measured %.3f%s%s: %s\n", key, relation, limit, space, unit, value,
                    space, unit, met ? "met" : "MISSED");
        if (!met) {
            char failure[160];
            std::snprintf(failure, sizeof failure, "%s %.3f%s%s, target %s %g", key, value, space, unit,
                          relation, limit);
            m_failures.push_back(failure);
        }
    }

    std::vector<std::string> m_failures;
};

double RssMb();
double PeakRssMb();
// Bytes the program holds from malloc now, in MB; with RssMb it tells a leak from memory kept free.
double HeapInUseMb();
double CpuSeconds();

bool IsStreamFrame(const char* text, size_t length);
int StreamValue(uint64_t index);

// A thread that only sleeps, 2 ms at a time, and notes when it wakes late. When it oversleeps at the
// same moment as the GUI thread, and the console's process did not run for that time, the machine
// paused every program (another tenant, the hypervisor): that is no stall of the console's own.
class StallWitness {
public:
    StallWitness();
    ~StallWitness();
    StallWitness(const StallWitness&) = delete;
    StallWitness& operator=(const StallWitness&) = delete;

    // How long, of the span [from, to], the witness was asleep past its time.
    double OversleptWithinMs(Clock::time_point from, Clock::time_point to) const;
    double MaxMs() const;

private:
    struct Late {
        Clock::time_point due;
        Clock::time_point woke;
    };
    static constexpr size_t kMaxKept = 100000;

    void Watch();

    mutable std::mutex m_mutex;
    std::vector<Late> m_late;
    double m_max = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Lateness of a 10 ms timer on the GUI thread: how long a due event waited for the thread.
class LatenessProbe {
public:
    LatenessProbe() : m_histogram(kBuckets, 0) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            const Clock::time_point now = Clock::now();
            const double late = std::max(0.0, Seconds(now - m_due) * 1000);
            ++m_histogram[std::min<size_t>(static_cast<size_t>(late / kBucketMs), kBuckets - 1)];
            m_max = std::max(m_max, late);
            if (late >= kNotedMs && m_noted.size() < kMaxNoted)
                m_noted.push_back({m_due, now, late, (CpuSeconds() - m_cpuAtArm) * 1000});
            else
                m_maxUnnoted = std::max(m_maxUnnoted, late);
            if (late > 15 && std::getenv("BENCH_DEBUG"))
                std::fprintf(stderr, "late %.1f ms at %.3f s\n", late, Seconds(now.time_since_epoch()));
            ++m_samples;
            Arm();
        });
    }
    void Start() { Arm(); }
    void Stop() { m_timer.stop(); }
    uint64_t Samples() const { return m_samples; }
    double MaxMs() const { return m_max; }
    // Wake-ups at least `ms` late: one spike in an hour and a recurring stall read the same as a max.
    uint64_t CountAtLeastMs(double ms) const {
        uint64_t count = 0;
        for (size_t i = std::min(static_cast<size_t>(ms / kBucketMs), kBuckets - 1); i < kBuckets; ++i)
            count += m_histogram[i];
        return count;
    }
    double PercentileMs(double p) const {
        const auto wanted = static_cast<uint64_t>(p / 100 * static_cast<double>(m_samples));
        uint64_t seen = 0;
        for (size_t i = 0; i < kBuckets; ++i) {
            seen += m_histogram[i];
            if (seen > wanted) return (static_cast<double>(i) + 0.5) * kBucketMs;
        }
        return m_max;
    }

    struct Split {
        double ownMaxMs = 0;   // the console's: the largest lateness the machine does not explain
        uint64_t machine = 0;  // wake-ups the machine delayed
        double machineMaxMs = 0;
    };
    // A wake-up counts as the machine's when the witness overslept at least half as long within it
    // while the process ran less than half of it. Anything the console did itself stays its own.
    Split SplitBy(const StallWitness& witness) const {
        Split split;
        split.ownMaxMs = m_maxUnnoted;
        for (const Noted& n : m_noted) {
            const bool machine =
                witness.OversleptWithinMs(n.due, n.woke) >= n.lateMs / 2 && n.processCpuMs < n.lateMs / 2;
            if (machine) {
                ++split.machine;
                split.machineMaxMs = std::max(split.machineMaxMs, n.lateMs);
            } else {
                split.ownMaxMs = std::max(split.ownMaxMs, n.lateMs);
            }
        }
        return split;
    }
    // The worst wake-ups, worst first, with what the witness and the process's CPU time say of them.
    void PrintWorst(const StallWitness& witness, size_t count) const {
        std::vector<Noted> worst = m_noted;
        std::sort(worst.begin(), worst.end(),
                  [](const Noted& a, const Noted& b) { return a.lateMs > b.lateMs; });
        worst.resize(std::min(count, worst.size()));
        for (const Noted& n : worst)
            std::printf("  late %.1f ms: process ran %.1f ms of it, witness overslept %.1f ms of it\n",
                        n.lateMs, n.processCpuMs, witness.OversleptWithinMs(n.due, n.woke));
    }

private:
    static constexpr double kBucketMs = 0.05;
    static constexpr size_t kBuckets = 100000;
    static constexpr double kNotedMs = 15;
    static constexpr size_t kMaxNoted = 100000;

    struct Noted {
        Clock::time_point due;
        Clock::time_point woke;
        double lateMs;
        double processCpuMs;
    };

    void Arm() {
        m_cpuAtArm = CpuSeconds();
        m_due = Clock::now() + 10ms;
        m_timer.start(10);
    }

    QTimer m_timer;
    Clock::time_point m_due{};
    double m_cpuAtArm = 0;
    std::vector<uint64_t> m_histogram;
    std::vector<Noted> m_noted;
    double m_max = 0;
    double m_maxUnnoted = 0;
    uint64_t m_samples = 0;
};

class Board {
public:
    // Starts the simulator and waits for its announcement; empty on failure.
    bool Start(const std::string& path, const QStringList& arguments) {
        if (path.empty()) {
            std::fprintf(stderr, "EndToEndBench: no board simulator: pass --sim PATH\n");
            return false;
        }
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (!m_announced) {
                    m_announced = true;
                    std::printf("board: %s\n", line.constData());
                } else if (line.startsWith("tolvane-board-sim: streamed ")) {
                    m_streamed = line.mid(28).split(' ').value(0).toULongLong();
                }
            }
        });
        m_process.start(QString::fromStdString(path), arguments);
        QEventLoop wait;
        QTimer::singleShot(10000, &wait, &QEventLoop::quit);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &wait, [&] {
            if (m_announced) wait.quit();
        });
        QObject::connect(&m_process, &QProcess::finished, &wait, &QEventLoop::quit);
        if (!m_announced) wait.exec();
        if (!m_announced)
            std::fprintf(stderr, "EndToEndBench: the board simulator did not announce its port\n");
        return m_announced;
    }
    // Frames the simulator says it streamed, once its count was reached.
    std::optional<uint64_t> Streamed() const { return m_streamed; }
    void Pause() { ::kill(static_cast<pid_t>(m_process.processId()), SIGSTOP); }
    // Pulls the cable: the simulator closes its end and takes its port-folder link away.
    void Unplug() { ::kill(static_cast<pid_t>(m_process.processId()), SIGUSR1); }
    ~Board() {
        if (m_process.state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT);
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) m_process.kill();
        m_process.waitForFinished(1000);
    }

private:
    QProcess m_process;
    bool m_announced = false;
    std::optional<uint64_t> m_streamed;
};

// Creates the console's main window and waits until it is exposed.
bool ShowWindow();
bool OpenPort(const char* name = "BENCH");
QStringList BoardArguments(const QString& portDir);

// A recording of the plain stream: the header, then one row per frame, each the board's next number.
struct RecordingCheck {
    uint64_t rows = 0;
    uint64_t bytes = 0;
    std::string error;
};
RecordingCheck CheckRecording(const std::string& path, uint64_t frames);

int RunIdle(const Options& options, const QString& portDir);
// Streams, paced or not, plain or hostile, recorded or not, and accounts for every frame.
int RunStream(const Options& options, const QString& portDir);
// The stream through ser2net beside a plain reader of the same port, with clicks meanwhile.
int RunNetworkStream(const Options& options, const QString& portDir);
// Open to ready for socket:// and rfc2217:// through one ser2net on 127.0.0.1, --opens times each, in turn;
// with --streaming, to a board that streams as fast as it is read, in the window and headless.
int RunNetworkOpens(const Options& options, const QString& portDir);
class NetworkServer;
// Starts the board with these arguments, ser2net serving it, and opens the console's port to it.
bool StartNetworkBoard(const Options& options, const QString& portDir, Board& board, NetworkServer& server,
                       const QStringList& boardArguments);
// A plan over one board and over a batch of --batch boards behind one ser2net, each streaming at 115200
// baud, in turn: the batch's time over the one board's, and each board run's CPU and memory.
int RunRackBatch(const Options& options, const QString& portDir);
int RunStartup(const Options& options);
int RunStartupChild(char* program);

}  // namespace EndToEnd
