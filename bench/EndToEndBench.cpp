// The real console window receiving a simulated board over a pseudo-terminal: throughput, losses and
// order, GUI lateness, memory and CPU. Prints figures as "key: value" lines and ends with a RESULT line;
// the exit status is non-zero when a frame went missing or out of order.
//
//   EndToEndBench [--seconds S] [--count N]      value frames as fast as the console reads them
//   EndToEndBench --idle S                       port open, board silent: CPU used
//   EndToEndBench --baud 115200 [--seconds S]    board paced at a real line rate: CPU used
//   EndToEndBench --startup [--runs N]           process start to window exposed, against MinimalWindow
//   EndToEndBench --soak [--seconds S]           hostile stream: every valid frame accounted for
//   EndToEndBench --record FILE [--seconds S]    value frames as fast as read, recorded to FILE (new),
//                                                whose rows are then checked against the board's sequence
//   common: --sim PATH, --minimal PATH, --seed N
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QChart>
#include <QEventLoop>
#include <QLineSeries>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ExposeReport.h"
#include "ValueWindow.h"
#include "console/DataKeeping.h"
#include "console/Unit1.h"
#include "link/ReplyFramer.h"
#include "platform/TApplication.h"

#ifndef TOLVANE_BOARD_SIM
#define TOLVANE_BOARD_SIM ""
#endif
#ifndef TOLVANE_MINIMAL_WINDOW
#define TOLVANE_MINIMAL_WINDOW ""
#endif

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The port reads its bytes with read(2); the link maps that call here (-Wl,--wrap=read) so the bench
// sees exactly the chunks the console was handed, without a hook in the console.
namespace {
std::string* g_tap = nullptr;
}
extern "C" ssize_t __real_read(int fd, void* buffer, size_t size);
extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t size) {
    const ssize_t got = __real_read(fd, buffer, size);
    if (g_tap && got > 0) g_tap->append(static_cast<const char*>(buffer), static_cast<size_t>(got));
    return got;
}

namespace {

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct Options {
    enum class Mode { Stream, Idle, Baud, Startup, Soak, StartupChild };
    Mode mode = Mode::Stream;
    double seconds = 60;
    uint64_t count = 0;
    unsigned long baud = 0;
    uint64_t seed = 1;
    int runs = 7;
    std::string sim = TOLVANE_BOARD_SIM;
    std::string minimal = TOLVANE_MINIMAL_WINDOW;
    std::string record;
};

[[noreturn]] void Usage(const char* complaint) {
    std::fprintf(stderr,
                 "EndToEndBench: %s\n"
                 "usage: EndToEndBench [--seconds S] [--count N] | --idle S | --baud N [--seconds S] |\n"
                 "       --startup [--runs N] | --soak [--seconds S] [--seed N] |\n"
                 "       --record FILE [--seconds S]\n"
                 "       [--sim PATH] [--minimal PATH]\n",
                 complaint);
    std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage((arg + " needs a value").c_str());
            return argv[++i];
        };
        const auto number = [&]() {
            const std::string text = value();
            char* end = nullptr;
            const double parsed = std::strtod(text.c_str(), &end);
            if (text.empty() || *end || !(parsed > 0)) Usage((arg + " needs a positive number").c_str());
            return parsed;
        };
        if (arg == "--seconds") {
            options.seconds = number();
        } else if (arg == "--count") {
            options.count = static_cast<uint64_t>(number());
        } else if (arg == "--idle") {
            options.mode = Options::Mode::Idle;
            options.seconds = number();
        } else if (arg == "--baud") {
            options.mode = Options::Mode::Baud;
            options.baud = static_cast<unsigned long>(number());
        } else if (arg == "--startup") {
            options.mode = Options::Mode::Startup;
        } else if (arg == "--startup-child") {
            options.mode = Options::Mode::StartupChild;
        } else if (arg == "--soak") {
            options.mode = Options::Mode::Soak;
        } else if (arg == "--runs") {
            options.runs = static_cast<int>(number());
        } else if (arg == "--seed") {
            options.seed = static_cast<uint64_t>(number());
        } else if (arg == "--sim") {
            options.sim = value();
        } else if (arg == "--minimal") {
            options.minimal = value();
        } else if (arg == "--record") {
            options.record = value();
        } else {
            Usage(("unknown argument " + arg).c_str());
        }
    }
    return options;
}

std::string MachineLine() {
    std::string model = "unknown";
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    utsname system{};
    uname(&system);
    return "nproc=" + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cpu=\"" + model +
           "\" kernel=" + system.release;
}

// Kilobytes of a /proc/self/status field.
long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}
double RssMb() {
    return StatusKb("VmRSS:") / 1024.0;
}
double PeakRssMb() {
    return StatusKb("VmHWM:") / 1024.0;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto toSeconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

bool IsStreamFrame(const char* text, size_t length) {
    if (length != 6 || text[0] != '#' || text[1] != '!') return false;
    for (size_t i = 2; i < 6; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

int StreamValue(uint64_t index) {
    return 1000 + static_cast<int>(index % 9000);
}

// How a log line reads back from the memo: the bytes that arrived.
void DisplayForm(const ReplyFramer::Frame& frame, std::string& line) {
    line.assign(frame.text, frame.length);
}

// A recording of the plain stream: the header, then one row per frame, each the board's next number.
struct RecordingCheck {
    uint64_t rows = 0;
    uint64_t bytes = 0;
    std::string error;
};
RecordingCheck CheckRecording(const std::string& path, uint64_t frames) {
    RecordingCheck result;
    std::ifstream file(path, std::ios::binary);
    std::string line;
    if (!std::getline(file, line) || line != "time,elapsed_ms,frame,value") {
        result.error = "no header";
        return result;
    }
    result.bytes = line.size() + 1;
    long long lastElapsed = 0;
    while (std::getline(file, line)) {
        result.bytes += line.size() + 1;
        const size_t a = line.find(',');
        const size_t b = line.find(',', a + 1);
        const size_t c = line.find(',', b + 1);
        const long long elapsed = std::atoll(line.c_str() + a + 1);
        const std::string frame = line.substr(b + 1, c - b - 1);
        const std::string value = std::to_string(StreamValue(result.rows));
        if (line.size() < 30 || (line[23] != '+' && line[23] != '-') || c == std::string::npos ||
            frame != "#!" + value || line.substr(c + 1) != value || elapsed < lastElapsed) {
            if (result.error.empty())
                result.error = "row " + std::to_string(result.rows) + " is \"" + line + "\"";
        }
        lastElapsed = elapsed;
        ++result.rows;
    }
    if (result.rows != frames && result.error.empty())
        result.error = std::to_string(result.rows) + " rows for " + std::to_string(frames) + " frames";
    return result;
}

// Lateness of a 10 ms timer on the GUI thread: how long a due event waited for the thread.
class LatenessProbe {
public:
    LatenessProbe() : m_histogram(kBuckets, 0) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            const double late = std::max(0.0, Seconds(Clock::now() - m_due) * 1000);
            ++m_histogram[std::min<size_t>(static_cast<size_t>(late / kBucketMs), kBuckets - 1)];
            m_max = std::max(m_max, late);
            if (late > 15 && std::getenv("BENCH_DEBUG"))
                std::fprintf(stderr, "late %.1f ms at %.3f s\n", late,
                             Seconds(Clock::now().time_since_epoch()));
            ++m_samples;
            Arm();
        });
    }
    void Start() { Arm(); }
    void Stop() { m_timer.stop(); }
    uint64_t Samples() const { return m_samples; }
    double MaxMs() const { return m_max; }
    double PercentileMs(double p) const {
        const auto wanted = static_cast<uint64_t>(p / 100 * static_cast<double>(m_samples));
        uint64_t seen = 0;
        for (size_t i = 0; i < kBuckets; ++i) {
            seen += m_histogram[i];
            if (seen > wanted) return (static_cast<double>(i) + 0.5) * kBucketMs;
        }
        return m_max;
    }

private:
    static constexpr double kBucketMs = 0.05;
    static constexpr size_t kBuckets = 100000;

    void Arm() {
        m_due = Clock::now() + 10ms;
        m_timer.start(10);
    }

    QTimer m_timer;
    Clock::time_point m_due{};
    std::vector<uint64_t> m_histogram;
    double m_max = 0;
    uint64_t m_samples = 0;
};

// What the console must have logged and plotted, worked out from the very chunks it read, and compared
// with the memo and the chart after each chunk. Two framings of the bytes: the console's own rules, and
// the same with NUL bytes ignored, which is what the board put on the line.
class ReplyCheck {
public:
    explicit ReplyCheck(bool hostileStream)
        : m_hostile(hostileStream), m_expected(static_cast<size_t>(Form1->mmResponse->Lines()->MaxCount())) {
        m_tap.reserve(1 << 20);
        TStrings* log = Form1->mmResponse->Lines();
        for (int i = 0; i < log->Count(); ++i) m_expected[m_lines++ % m_expected.size()] = log->Strings(i);
        for (int k = 0; k < kValueWindowSize; ++k) m_window.Push(Form1->Series1->YValues.Value(k));
    }

    // Wraps the window's receive handler, so the checks run right after each chunk.
    void Attach() {
        m_handler = Form1->ComPort1->OnRxChar;
        Form1->ComPort1->OnRxChar = [this](TObject* sender, int count) {
            m_tap.clear();
            m_countBefore = Form1->mmResponse->Lines()->Count();
            g_tap = &m_tap;
            try {
                m_handler(sender, count);
            } catch (...) {
                g_tap = nullptr;
                Error("the receive handler raised an exception");
                throw;
            }
            g_tap = nullptr;
            AfterChunk();
        };
    }

    void AfterChunk() {
        const size_t size = m_tap.size();
        if (size == 0) return;
        m_lastChunkAt = Clock::now();
        m_bytes += size;
        ++m_chunks;
        const bool hasNul = std::memchr(m_tap.data(), '\0', size) != nullptr;

        if (hasNul) {
            m_wireBytes.assign(m_tap);
            m_wireBytes.erase(std::remove(m_wireBytes.begin(), m_wireBytes.end(), '\0'), m_wireBytes.end());
        }
        const std::string& wire = hasNul ? m_wireBytes : m_tap;
        m_wire.Feed(wire.data(), wire.size(),
                    [this](const ReplyFramer::Frame& frame) { OnWireFrame(frame); });

        const uint64_t linesBefore = m_lines;
        m_console.Feed(m_tap.data(), size,
                       [this](const ReplyFramer::Frame& frame) { OnConsoleFrame(frame); });
        // Frames after a NUL in the same chunk never reach the framer, by design; only this excuses a gap.
        if (hasNul) m_nulSinceValid = true;

        TStrings* log = Form1->mmResponse->Lines();
        const uint64_t added = m_lines - linesBefore;
        const int wantCount = static_cast<int>(std::min<uint64_t>(
            static_cast<uint64_t>(m_countBefore) + added, static_cast<uint64_t>(log->MaxCount())));
        if (log->Count() != wantCount)
            Error("log holds " + std::to_string(log->Count()) + " lines, expected " +
                  std::to_string(wantCount));
        if (added > 0 && log->Strings(log->Count() - 1) != Expected(m_lines - 1))
            Error("last log line is \"" + log->Strings(log->Count() - 1) + "\", expected \"" +
                  Expected(m_lines - 1) + "\"");
        CheckChart();
    }

    void CheckChart() {
        for (int k = 0; k < kValueWindowSize; ++k) {
            if (Form1->Series1->YValues.Value(k) != m_window.Value(k)) {
                Error("chart value " + std::to_string(k) + " is " +
                      std::to_string(Form1->Series1->YValues.Value(k)) + ", expected " +
                      std::to_string(m_window.Value(k)));
                return;
            }
        }
    }

    // Every line the memo still holds, after its pending lines went to the widget.
    void CheckWholeLog() {
        TStrings* log = Form1->mmResponse->Lines();
        log->Flush();
        const int count = log->Count();
        if (static_cast<uint64_t>(count) != std::min<uint64_t>(m_lines, m_expected.size()))
            Error("log holds " + std::to_string(count) + " lines at the end");
        for (int i = 0; i < count; ++i) {
            const uint64_t line = m_lines - static_cast<uint64_t>(count) + static_cast<uint64_t>(i);
            if (log->Strings(i) != Expected(line)) {
                Error("log line " + std::to_string(i) + " is \"" + log->Strings(i) + "\", expected \"" +
                      Expected(line) + "\"");
                return;
            }
        }
        CheckChart();
        Form1->Chart1->Flush();
        if (Form1->Chart1->Line()->count() != kValueWindowSize ||
            Form1->Chart1->Line()->at(kValueWindowSize - 1).y() != m_window.Value(kValueWindowSize - 1))
            Error("the drawn line does not end at the newest value");
    }

    uint64_t Bytes() const { return m_bytes; }
    uint64_t Chunks() const { return m_chunks; }
    // Lines the console added: checked against the memo after each chunk.
    uint64_t Frames() const { return m_frames; }
    uint64_t ValidLogged() const { return m_validLogged; }
    uint64_t ValidOnWire() const { return m_validOnWire; }
    // Valid frames on the line after the last one logged: excused only behind a NUL.
    uint64_t ValidTail() const { return m_validOnWire - std::min(m_validOnWire, m_validNext); }
    bool NulSinceValid() const { return m_nulSinceValid; }
    uint64_t DroppedAfterNul() const { return m_droppedAfterNul; }
    uint64_t Plotted() const { return m_plotted; }
    uint64_t Errors() const { return m_errors; }
    const std::vector<std::string>& FirstErrors() const { return m_firstErrors; }
    Clock::time_point LastChunkAt() const { return m_lastChunkAt; }

private:
    const std::string& Expected(uint64_t line) const { return m_expected[line % m_expected.size()]; }

    void Error(const std::string& what) {
        if (m_errors++ < 5) m_firstErrors.push_back(what);
    }

    void OnWireFrame(const ReplyFramer::Frame& frame) {
        if (!IsStreamFrame(frame.text, frame.length)) {
            if (frame.length >= 2 && frame.text[1] == '!') Error("malformed value frame on the line");
            return;
        }
        const int value = std::atoi(frame.text + 2);
        if (value != StreamValue(m_validOnWire))
            Error("line carried " + std::to_string(value) + " as frame " + std::to_string(m_validOnWire) +
                  ", expected " + std::to_string(StreamValue(m_validOnWire)));
        ++m_validOnWire;
    }

    void OnConsoleFrame(const ReplyFramer::Frame& frame) {
        ++m_frames;
        DisplayForm(frame, m_expected[m_lines++ % m_expected.size()]);
        if (!frame.truncated) {
            if (const std::optional<int32_t> value = ReadValueFrame(frame.text)) {
                m_window.Push(*value);
                ++m_plotted;
            }
        }
        if (!IsStreamFrame(frame.text, frame.length)) {
            if (!m_hostile) Error("logged a frame the board never sent");
            return;
        }
        const int value = std::atoi(frame.text + 2);
        const uint64_t gap = static_cast<uint64_t>((value - StreamValue(m_validNext) + 9000) % 9000);
        if (gap > 0) {
            if (!m_hostile || !m_nulSinceValid)
                Error(std::to_string(gap) + " frame(s) missing before " + std::to_string(value));
            else
                m_droppedAfterNul += gap;
        }
        m_validNext += gap + 1;
        ++m_validLogged;
        m_nulSinceValid = false;
    }

    const bool m_hostile;
    TRxCharEvent m_handler;
    std::string m_tap;
    std::string m_wireBytes;
    int m_countBefore = 0;
    ReplyFramer m_console;
    ReplyFramer m_wire;
    ValueWindow m_window;
    // The newest lines the memo may hold, as it shows them.
    std::vector<std::string> m_expected;
    uint64_t m_lines = 0;
    uint64_t m_frames = 0;
    uint64_t m_bytes = 0;
    uint64_t m_chunks = 0;
    // Sequence position of the next valid frame the console should log.
    uint64_t m_validNext = 0;
    uint64_t m_validLogged = 0;
    uint64_t m_validOnWire = 0;
    uint64_t m_droppedAfterNul = 0;
    uint64_t m_plotted = 0;
    bool m_nulSinceValid = false;
    uint64_t m_errors = 0;
    std::vector<std::string> m_firstErrors;
    Clock::time_point m_lastChunkAt = Clock::now();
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

void PrintMachine() {
    std::printf("machine: %s\n", MachineLine().c_str());
}

void Print(const char* key, double value, const char* unit = "") {
    std::printf("%s: %.3f%s%s\n", key, value, *unit ? " " : "", unit);
}

bool ShowWindow() {
    Application->CreateForm(Form1);
    Form1->Show();
    QWindow* window = Form1->Handle()->windowHandle();
    const Clock::time_point deadline = Clock::now() + 10s;
    while (!(window && window->isExposed()) && Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        window = Form1->Handle()->windowHandle();
    }
    return window && window->isExposed();
}

bool OpenPort() {
    Form1->ComPort1->Port = "BENCH";
    try {
        Form1->ComPort1->Open();
    } catch (const Exception& error) {
        std::fprintf(stderr, "EndToEndBench: opening the port failed: %s\n", error.Message().c_str());
        return false;
    }
    return true;
}

QStringList BoardArguments(const QString& portDir) {
    return {"--port-dir", portDir, "--name", "BENCH"};
}

class GapProbe : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override {
        const auto now = Clock::now();
        const double gap = Seconds(now - m_last) * 1000;
        if (gap > 12)
            std::fprintf(stderr, "gap %.1f ms after event %d to %s (%s); now event %d\n", gap, m_type,
                         m_class.c_str(), m_name.c_str(), int(e->type()));
        m_last = Clock::now();
        m_type = int(e->type());
        m_class = o->metaObject()->className();
        m_name = o->objectName().toStdString();
        if (auto* t = qobject_cast<QTimer*>(o)) m_name = "interval " + std::to_string(t->interval());
        return false;
    }
    Clock::time_point m_last = Clock::now();
    int m_type = 0;
    std::string m_class, m_name;
};

int RunIdle(const Options& options, const QString& portDir) {
    Board board;
    if (!board.Start(options.sim, BoardArguments(portDir)) || !OpenPort()) return 1;
    ReplyCheck check(false);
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
    const bool pass = cpu < 0.01 * wall && check.Chunks() == 0;
    std::printf("RESULT: %s\n", pass ? "PASS" : "FAIL (the idle console used CPU)");
    return pass ? 0 : 1;
}

// Streams, paced or not, plain or hostile, and accounts for every frame.
int RunStream(const Options& options, const QString& portDir) {
    const bool soak = options.mode == Options::Mode::Soak;
    const bool paced = options.mode == Options::Mode::Baud;
    QStringList arguments = BoardArguments(portDir);
    arguments << "--stream"
              << "max"
              << "--count" << QString::number(options.count);
    if (paced) arguments << "--baud" << QString::number(options.baud);
    if (soak)
        arguments << "--soak"
                  << "--chunks"
                  << "--noise"
                  << "--seed" << QString::number(options.seed);

    Board board;
    ReplyCheck check(soak);
    check.Attach();
    LatenessProbe lateness;
    if (!board.Start(options.sim, arguments)) return 1;

    GapProbe gaps;
    if (std::getenv("BENCH_GAPS")) QCoreApplication::instance()->installEventFilter(&gaps);
    if (!options.record.empty()) {
        try {
            Form1->Keeping().StartRecording(options.record, false);
        } catch (const Exception& error) {
            std::fprintf(stderr, "EndToEndBench: %s\n", error.what());
            return 1;
        }
    }
    const double cpuStart = CpuSeconds();
    const Clock::time_point start = Clock::now();
    if (!OpenPort()) return 1;
    // A paced run measures CPU; with a recording it also shows what the disk costs the GUI thread.
    const bool probe = !paced || !options.record.empty();
    if (probe) lateness.Start();

    struct Sample {
        double at;
        double rssMb;
        uint64_t frames;
    };
    std::vector<Sample> samples;
    samples.reserve(static_cast<size_t>(options.seconds / 5) + 2);
    QTimer sampler;
    sampler.setInterval(5000);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        samples.push_back({Seconds(Clock::now() - start), RssMb(), check.Frames()});
    });
    sampler.start();

    // Ends the run: when the board's count has all arrived, or when time is up; then the board is
    // frozen and what it already wrote is drained, so every frame it sent is accounted for.
    QEventLoop loop;
    std::optional<Clock::time_point> stoppedAt;
    double cpuAtStop = 0;
    uint64_t bytesAtStop = 0;
    uint64_t framesAtStop = 0;
    const auto stop = [&] {
        if (stoppedAt) return;
        stoppedAt = Clock::now();
        cpuAtStop = CpuSeconds();
        bytesAtStop = check.Bytes();
        framesAtStop = check.Frames();
        lateness.Stop();
        sampler.stop();
        board.Pause();
    };
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        const bool allArrived = board.Streamed() && check.ValidOnWire() >= *board.Streamed();
        if (!stoppedAt && (allArrived || Seconds(now - start) >= options.seconds)) stop();
        if (stoppedAt && now - std::max(*stoppedAt, check.LastChunkAt()) > 500ms) loop.quit();
    });
    watch.start();
    loop.exec();
    watch.stop();

    const double active = Seconds(*stoppedAt - start);
    const double cpu = cpuAtStop - cpuStart;
    const double rssEnd = RssMb();
    check.CheckWholeLog();
    RecordingCheck recording;
    if (!options.record.empty()) {
        Form1->Keeping().StopRecording();
        recording = CheckRecording(options.record, check.Frames());
    }
    const uint64_t sent = board.Streamed().value_or(check.ValidOnWire());
    // Plain stream: every frame must be logged. Hostile stream: what the board sent must be on the line,
    // and each valid frame on the line logged unless a NUL before it took it away.
    const uint64_t accounted = soak ? check.ValidLogged() + check.DroppedAfterNul() : check.ValidLogged();
    uint64_t lost = sent - std::min(sent, accounted);
    if (soak && check.NulSinceValid()) lost -= std::min(lost, check.ValidTail());

    std::printf("mode: %s%s\n",
                soak    ? "soak"
                : paced ? "paced"
                        : "stream",
                options.record.empty() ? "" : ", recording");
    if (paced) std::printf("baud: %lu\n", options.baud);
    Print("seconds", active, "s");
    std::printf("frames_sent: %" PRIu64 " (%s)\n", sent,
                board.Streamed() ? "board's count" : "read off the line after the board was frozen");
    std::printf("log_lines_added: %" PRIu64 "\n", check.Frames());
    std::printf("frames_plotted: %" PRIu64 "\n", check.Plotted());
    if (soak) {
        std::printf("valid_frames_on_line: %" PRIu64 "\n", check.ValidOnWire());
        std::printf("valid_frames_logged: %" PRIu64 "\n", check.ValidLogged());
        std::printf("valid_frames_dropped_after_nul: %" PRIu64 " (rest of a chunk after a NUL, by design)\n",
                    check.DroppedAfterNul());
    }
    std::printf("lost_frames: %" PRIu64 "\n", lost);
    std::printf(
        "chunks: %" PRIu64 " (%.0f bytes each on average)\n", check.Chunks(),
        check.Chunks() ? static_cast<double>(check.Bytes()) / static_cast<double>(check.Chunks()) : 0.0);
    Print("frames_per_s", static_cast<double>(framesAtStop) / active);
    Print("mb_per_s", static_cast<double>(bytesAtStop) / active / 1e6, "MB/s");
    if (samples.size() >= 2) {
        double slowest = 1e300;
        for (size_t i = 1; i < samples.size(); ++i)
            slowest = std::min(slowest, static_cast<double>(samples[i].frames - samples[i - 1].frames) /
                                            (samples[i].at - samples[i - 1].at));
        Print("slowest_5s_frames_per_s", slowest);
    }
    if (probe) {
        Print("gui_lateness_p50", lateness.PercentileMs(50), "ms");
        Print("gui_lateness_p99", lateness.PercentileMs(99), "ms");
        Print("gui_lateness_max", lateness.MaxMs(), "ms");
    }
    Print("cpu_seconds", cpu, "s");
    Print("cpu_percent_of_one_core", 100 * cpu / active, "%");
    Print("rss_peak", PeakRssMb(), "MB");
    Print("rss_end", rssEnd, "MB");
    double afterWarmLow = 1e300;
    double afterWarmHigh = 0;
    for (const Sample& sample : samples) {
        afterWarmLow = std::min(afterWarmLow, sample.rssMb);
        afterWarmHigh = std::max(afterWarmHigh, sample.rssMb);
    }
    if (!samples.empty()) {
        Print("rss_at_5s", samples.front().rssMb, "MB");
        Print("rss_growth_after_5s", std::max(afterWarmHigh, rssEnd) - samples.front().rssMb, "MB");
        std::string series;
        const size_t step = std::max<size_t>(1, samples.size() / 12);
        for (size_t i = 0; i < samples.size(); i += step) {
            char item[48];
            std::snprintf(item, sizeof item, " %.0fs=%.1f", samples[i].at, samples[i].rssMb);
            series += item;
        }
        std::printf("rss_mb_samples:%s\n", series.c_str());
    }
    if (!options.record.empty()) {
        std::printf("recording_rows: %" PRIu64 "\n", recording.rows);
        Print("recording_mb", static_cast<double>(recording.bytes) / 1e6, "MB");
        Print("recording_mb_per_s", static_cast<double>(recording.bytes) / active / 1e6, "MB/s");
        std::printf("recording_check: %s\n",
                    recording.error.empty() ? "every frame, in order" : recording.error.c_str());
    }
    std::printf("check_errors: %" PRIu64 "\n", check.Errors());
    for (const std::string& error : check.FirstErrors()) std::printf("  %s\n", error.c_str());

    std::vector<std::string> failures;
    if (check.Errors() > 0) failures.push_back("frames wrong or out of order");
    if (lost > 0) failures.push_back("frames lost");
    if (sent == 0) failures.push_back("nothing arrived");
    if (!recording.error.empty()) failures.push_back("recording wrong");
    std::string verdict = failures.empty() ? "PASS" : "FAIL (";
    for (size_t i = 0; i < failures.size(); ++i) verdict += (i ? ", " : "") + failures[i];
    if (!failures.empty()) verdict += ")";
    std::printf("RESULT: %s\n", verdict.c_str());
    return failures.empty() ? 0 : 1;
}

// Starts `program` and returns the seconds until it reported its first window exposed.
std::optional<double> TimeToExposed(const std::string& program, const std::vector<std::string>& arguments) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const Clock::time_point started = Clock::now();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return std::nullopt;
    }
    std::string text;
    char buffer[256];
    pollfd wait{out[0], POLLIN, 0};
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
    return (static_cast<double>(exposed) -
            static_cast<double>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count())) /
           1e9;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int RunStartup(const Options& options) {
    if (options.minimal.empty()) Usage("no MinimalWindow program: pass --minimal PATH");
    std::vector<double> console;
    std::vector<double> minimal;
    // Alternating, so a disturbance of the machine hits both programs alike.
    for (int run = 0; run < options.runs; ++run) {
        for (int which = 0; which < 2; ++which) {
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
    }
    const double consoleMs = Median(console) * 1000;
    const double minimalMs = Median(minimal) * 1000;
    std::printf("mode: startup\n");
    std::printf("runs: %d each\n", options.runs);
    Print("startup_console_median", consoleMs, "ms");
    Print("startup_minimal_median", minimalMs, "ms");
    Print("startup_ratio", consoleMs / minimalMs);
    std::printf("RESULT: PASS\n");
    return 0;
}

// The program's own start, as console/main.cpp does it, ending once the window is exposed.
int RunStartupChild(char* program) {
    int argc = 1;
    char* argv[] = {program, nullptr};
    TApplication application(argc, argv);
    ExposeReport report;
    QCoreApplication::instance()->installEventFilter(&report);
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->Run();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (options.mode == Options::Mode::StartupChild) return RunStartupChild(argv[0]);
    PrintMachine();
    if (options.mode == Options::Mode::Startup) return RunStartup(options);

    QTemporaryDir portDir;
    if (!portDir.isValid()) {
        std::fprintf(stderr, "EndToEndBench: no temporary port folder\n");
        return 1;
    }
    setenv("TOLVANE_PORT_DIR", portDir.path().toLocal8Bit().constData(), 1);
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    TApplication application(qtArgc, qtArgv);
    if (!ShowWindow()) {
        std::fprintf(stderr, "EndToEndBench: the main window was never exposed\n");
        return 1;
    }
    const int status = options.mode == Options::Mode::Idle ? RunIdle(options, portDir.path())
                                                           : RunStream(options, portDir.path());
    std::fflush(stdout);
    return status;
}
