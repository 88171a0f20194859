/*
 * Turns the command line into one Options value and supplies what the bench modes share: process
 * figures for memory and CPU time, a thread that records late wake-ups, the stream's frame format,
 * and the steps that bring up the console's window and port. The modes work on the global Form1,
 * so ShowWindow has to create it before OpenPort can use it. Both of those pump the Qt event loop
 * while they wait, and so belong on the GUI thread. StallWitness runs on a thread of its own and
 * shares its records with readers under a mutex.
 */
#include "EndToEnd/Common.h"
#include "console/BoardFollowing.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "console/Unit1.h"
#include "platform/controls/TApplication.h"

namespace EndToEnd {

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Exits with status 2, which keeps a bad command line apart from the 1 that Verdict::Finish
// returns for a missed target. Since it never returns, the checks in ParseOptions need no error
// path after calling it.
[[noreturn]] void Usage(const char* complaint) {
    std::fprintf(
        stderr,
        "EndToEndBench: %s\n"
        "usage: EndToEndBench [--seconds S] [--count N] [--versus-dd] | --idle S | --waiting S |\n"
        "       --baud N [--seconds S] |\n"
        "       --startup [--runs N] | --soak [--seconds S] [--seed N] |\n"
        "       --record FILE [--seconds S] [--baud N] [--versus-dd]\n"
        "       [--width N]   stream frames of N characters (6..999, default 6)\n"
        "       [--mouse]     the mouse sweeps over the chart meanwhile\n"
        "       [--focus-log] the log has the keyboard focus meanwhile, its caret blinking\n"
        "       [--timed-log] the timed log's pane is open and following meanwhile: how often it draws\n"
        "                     the newest line\n"
        "       [--trace]     the trace window is open meanwhile, following the last 10 s\n"
        "       [--full-check] a plain stream's log and chart are checked after every chunk, not only\n"
        "                     at the end (slower: the check runs on the console's thread)\n"
        "       [--versus-dd] dd reads the same stream first; the console's rate is also a share of dd's\n"
        "       [--opens N] open to ready through ser2net on 127.0.0.1, socket:// and rfc2217:// in turn\n"
        "                     [--streaming] to a board streaming as fast as it is read, in the window\n"
        "                     and by a headless run (--console PATH) of one command and its answer\n"
        "       [--network socket|rfc2217] (stream or --idle) the board behind ser2net on 127.0.0.1; a\n"
        "                     stream is read by socat first, and DOL is clicked every half second\n"
        "       --batch N [--seconds S] [--runs N]  a plan of S s (default 10) over one board, then over\n"
        "                     N boards behind one ser2net, each streaming at 115200 baud, in turn\n"
        "                     (default 3 runs of each); --console PATH names the console\n"
        "       [--sim PATH] [--minimal PATH]\n",
        complaint);
    std::exit(2);
}

// Arguments are taken left to right and a later one overwrites an earlier one, so the last option
// that sets a mode decides it.
Options ParseOptions(int argc, char** argv) {
    Options options;
    bool secondsGiven = false;
    bool runsGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Steps the loop's own index, captured by reference, past the operand, so that the operand
        // is not then read as an option.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage((arg + " needs a value").c_str());
            return argv[++i];
        };
        const auto number = [&]() {
            const std::string text = value();
            char* end = nullptr;
            const double parsed = std::strtod(text.c_str(), &end);
            // The whole text must be a number: "10x" leaves end at the x and is refused. Writing
            // the test as !(parsed > 0) refuses NaN along with zero and negatives. Fractions pass,
            // which suits seconds; the integer options cut them off, so --count 2.7 becomes 2.
            if (text.empty() || *end || !(parsed > 0)) Usage((arg + " needs a positive number").c_str());
            return parsed;
        };
        if (arg == "--seconds") {
            options.seconds = number();
            secondsGiven = true;
        } else if (arg == "--count") {
            options.count = static_cast<uint64_t>(number());
        } else if (arg == "--idle") {
            options.mode = Options::Mode::Idle;
            options.seconds = number();
        } else if (arg == "--waiting") {
            options.mode = Options::Mode::Waiting;
            options.seconds = number();
        } else if (arg == "--baud") {
            options.mode = Options::Mode::Baud;
            options.baud = static_cast<unsigned long>(number());
        } else if (arg == "--startup") {
            options.mode = Options::Mode::Startup;
        } else if (arg == "--startup-child") {
            options.mode = Options::Mode::StartupChild;
        } else if (arg == "--network") {
            options.network = value();
            if (options.network != "socket" && options.network != "rfc2217")
                Usage("--network needs socket or rfc2217");
        } else if (arg == "--opens") {
            options.mode = Options::Mode::Opens;
            options.runs = static_cast<int>(number());
        } else if (arg == "--streaming") {
            options.streamingBoard = true;
        } else if (arg == "--versus-dd") {
            options.versusDd = true;
        } else if (arg == "--soak") {
            options.mode = Options::Mode::Soak;
        } else if (arg == "--runs") {
            options.runs = static_cast<int>(number());
            runsGiven = true;
        } else if (arg == "--batch") {
            options.mode = Options::Mode::Batch;
            options.batch = static_cast<int>(number());
            if (options.batch > 100) Usage("--batch needs 1..100 boards");
        } else if (arg == "--console") {
            options.console = value();
        } else if (arg == "--seed") {
            options.seed = static_cast<uint64_t>(number());
        } else if (arg == "--sim") {
            options.sim = value();
        } else if (arg == "--minimal") {
            options.minimal = value();
        } else if (arg == "--record") {
            options.record = value();
        } else if (arg == "--full-check") {
            options.fullCheck = true;
        } else if (arg == "--mouse") {
            options.mouse = true;
        } else if (arg == "--focus-log") {
            options.focusLog = true;
        } else if (arg == "--timed-log") {
            options.timedLog = true;
        } else if (arg == "--trace") {
            options.trace = true;
        } else if (arg == "--width") {
            options.width = static_cast<size_t>(number());
            // Six is the shortest frame IsStreamFrame accepts: "#!" and four digits.
            if (options.width < 6 || options.width > 999) Usage("--width needs 6..999 characters");
        } else {
            Usage(("unknown argument " + arg).c_str());
        }
    }
    // Applied after the loop so that the order of arguments does not matter: --seconds 5 --batch 4
    // and --batch 4 --seconds 5 both keep 5 s. Without the two flags, an explicit value could not
    // be told from the general defaults of 60 s and 7 runs.
    if (options.mode == Options::Mode::Batch) {
        if (!secondsGiven) options.seconds = 10;
        if (!runsGiven) options.runs = 3;
    }
    return options;
}

namespace {
std::string MachineLine() {
    std::string model = "unknown";
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0) {
            // Skips the colon and the space after it. The first processor's entry is enough, so
            // the loop stops there; with no such line the model stays "unknown".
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
    // The field is passed with its colon, and atol skips the blanks after it and stops at the
    // unit: "VmHWM:  5120 kB" gives 5120. A field that is not found gives -1.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}
}  // namespace

double RssMb() {
    // statm's second field is VmRSS in pages; read four times a second, it costs far less than status.
    long pages = -1;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        // The skipped first field does not count towards fscanf's result, so success is 1, not 2.
        if (std::fscanf(statm, "%*d %ld", &pages) != 1) pages = -1;
        std::fclose(statm);
    }
    // For example, 25600 pages of 4096 bytes are 100 MB. A failed read gives -1, which no real
    // size can be.
    return pages < 0
               ? -1
               : static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}
double PeakRssMb() {
    return StatusKb("VmHWM:") / 1024.0;
}
double HeapInUseMb() {
    const struct mallinfo2 info = mallinfo2();
    // Large blocks that malloc maps on their own are not part of uordblks, so hblkhd is added for
    // them.
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// User and system time of the whole process, its threads together, since it began. Callers take
// the difference of two readings.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto toSeconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

// The thread runs Watch at once, so m_thread must stay the last member declared: the mutex, the
// records and the stop flag are then built before it uses them.
StallWitness::StallWitness() : m_thread([this] { Watch(); }) {}

// The join waits for the current sleep to end, about 2 ms unless the machine is stalled.
// Destroying a thread that is still joinable would end the program.
StallWitness::~StallWitness() {
    m_stop = true;
    m_thread.join();
}

void StallWitness::Watch() {
    while (!m_stop) {
        // Each due time is counted from now, not from the last due time, so one long pause makes
        // one record and not a string of overdue ones.
        const Clock::time_point due = Clock::now() + 2ms;
        std::this_thread::sleep_until(due);
        const Clock::time_point woke = Clock::now();
        const double late = Seconds(woke - due) * 1000;
        // Lateness under 2 ms is dropped before the lock is taken, so MaxMs reads 0 until a
        // wake-up is at least that late.
        if (late < 2) continue;
        const std::lock_guard lock(m_mutex);
        m_max = std::max(m_max, late);
        // The cap bounds memory in a long run; m_max goes on being updated once the list is full.
        if (m_late.size() < kMaxKept) m_late.push_back({due, woke});
    }
}

// Adds up the parts of the recorded oversleeps that fall inside the span. A record due at 100 ms
// and woken at 130 ms, asked about from 110 to 125, contributes 15 ms. Records never overlap,
// because the next due time is taken after the last waking, so nothing is counted twice and the
// list is sorted by waking time as the binary search needs.
double StallWitness::OversleptWithinMs(Clock::time_point from, Clock::time_point to) const {
    const std::lock_guard lock(m_mutex);
    Clock::duration overslept{};
    // Kept in time order; only the few that end after `from` can overlap.
    auto it = std::lower_bound(m_late.begin(), m_late.end(), from,
                               [](const Late& late, Clock::time_point t) { return late.woke < t; });
    for (; it != m_late.end() && it->due < to; ++it)
        overslept += std::min(it->woke, to) - std::max(it->due, from);
    return Seconds(overslept) * 1000;
}

double StallWitness::MaxMs() const {
    const std::lock_guard lock(m_mutex);
    return m_max;
}

// Accepts "#!", four digits, then only underscores as padding to the chosen width: "#!1234" and
// "#!1234__" pass. The length is checked first because the text is read by index, and it must not
// include the closing CR.
bool IsStreamFrame(const char* text, size_t length) {
    if (length < 6 || text[0] != '#' || text[1] != '!') return false;
    for (size_t i = 2; i < 6; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    for (size_t i = 6; i < length; ++i)
        if (text[i] != '_') return false;
    return true;
}

// Stays within 1000..9999, so the number always fills the frame's four digits: index 0 gives 1000,
// 8999 gives 9999 and 9000 starts again at 1000. The remainder is taken before the cast, so a
// large index cannot overflow the int.
int StreamValue(uint64_t index) {
    return 1000 + static_cast<int>(index % 9000);
}

void PrintMachine() {
    std::printf("machine: %s\n", MachineLine().c_str());
}

void Print(const char* key, double value, const char* unit) {
    std::printf("%s: %.3f%s%s\n", key, value, *unit ? " " : "", unit);
}

bool ShowWindow() {
    Application->CreateForm(Form1);
    Form1->Show();
    QWindow* window = Form1->Handle()->windowHandle();
    const Clock::time_point deadline = Clock::now() + 10s;
    // Exposure is reported through the event loop, so events must be processed for the wait to
    // end. The handle is fetched again on each pass because it may be null at first.
    while (!(window && window->isExposed()) && Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        window = Form1->Handle()->windowHandle();
    }
    return window && window->isExposed();
}

// A failure can come through the callback or as an exception, and both leave their text in one
// string for the message. Connected() alone decides the result; with no text from either, the
// message says "no answer".
bool OpenPort(const char* name) {
    Form1->ComPort1->Port = name;
    std::string failure;
    try {
        Form1->ComPort1->Open([&](const EComPort* error) {
            if (error) failure = error->Message();
        });
        // A network port is reached from the event loop.
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(15);
        while (Form1->ComPort1->Opening() && Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    } catch (const Exception& error) {
        failure = error.Message();
    }
    if (!Form1->ComPort1->Connected()) {
        std::fprintf(stderr, "EndToEndBench: opening the port failed: %s\n",
                     failure.empty() ? "no answer" : failure.c_str());
        return false;
    }
    // Called only once the port is connected. RunNetworkOpens pairs it with Following().Stop()
    // before it closes the port.
    Form1->Following().Opened();
    return true;
}

// BENCH is also OpenPort's default name and the link RunNetworkOpens looks up in the port folder,
// so the three must change together.
QStringList BoardArguments(const QString& portDir) {
    return {"--port-dir", portDir, "--name", "BENCH"};
}

}  // namespace EndToEnd
