#include <sys/socket.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "EndToEnd/Common.h"
#include "EndToEnd/NetworkServer.h"
#include "EndToEnd/ReplyCheck.h"
#include "console/BoardFollowing.h"
#include "console/Unit1.h"

// The console's commands leave on the connection through send(2); the link maps that call here
// (-Wl,--wrap=send) so the bench sees when a command reaches the wire.
namespace EndToEnd {
std::atomic<bool> g_watchSend{false};
std::optional<Clock::time_point> g_commandSentAt;
}  // namespace EndToEnd
extern "C" ssize_t __real_send(int fd, const void* buffer, size_t size, int flags);
extern "C" ssize_t __wrap_send(int fd, const void* buffer, size_t size, int flags) {
    const ssize_t sent = __real_send(fd, buffer, size, flags);
    // The command, not the board's answer ("#DOL 0202=1 OK") passing through the port's relay.
    if (EndToEnd::g_watchSend && sent > 0 && !EndToEnd::g_commandSentAt &&
        memmem(buffer, static_cast<size_t>(sent), "#DOL0", 5))
        EndToEnd::g_commandSentAt = EndToEnd::Clock::now();
    return sent;
}

namespace EndToEnd {

namespace {
// What a plain reader (socat into dd) takes of the same ser2net port in `seconds`, in MB/s: the pace of
// the board, the pty and ser2net on this machine, measured in the same run as the console.
std::optional<double> PlainReaderMbPerSecond(const Options& options, const QString& portDir, double seconds) {
    Board board;
    if (!board.Start(options.sim, BoardArguments(portDir) << "--stream"
                                                          << "max"))
        return std::nullopt;
    NetworkServer server;
    if (!server.Start(options.network, portDir)) return std::nullopt;
    QProcess reader;
    // socat ends on SIGINT; dd then sees the end and prints its count.
    reader.start("sh", {"-c", "timeout -s INT \"$1\" socat -u TCP:127.0.0.1:\"$2\" - | dd of=/dev/null bs=1M",
                        "sh", QString::number(seconds), QString::number(server.Port())});
    if (!reader.waitForFinished(static_cast<int>(seconds * 1000) + 10000)) return std::nullopt;
    const QString report = QString::fromLocal8Bit(reader.readAllStandardError());
    const QRegularExpressionMatch match =
        QRegularExpression(R"((\d+) bytes .* copied, ([0-9.,]+) s)").match(report);
    if (!match.hasMatch()) {
        std::fprintf(stderr, "EndToEndBench: the plain reader reported: %s\n", qPrintable(report));
        return std::nullopt;
    }
    const double bytes = match.captured(1).toDouble();
    const double spent = QString(match.captured(2)).replace(',', '.').toDouble();
    return spent > 0 && bytes > 0 ? std::optional<double>(bytes / spent / 1e6) : std::nullopt;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1,
                           static_cast<size_t>(p / 100 * static_cast<double>(values.size())))];
}
}  // namespace

bool StartNetworkBoard(const Options& options, const QString& portDir, Board& board, NetworkServer& server,
                       const QStringList& boardArguments) {
    if (!board.Start(options.sim, BoardArguments(portDir) << boardArguments) ||
        !server.Start(options.network, portDir))
        return false;
    return OpenPort(NetworkServer::kPortName);
}

int RunNetworkStream(const Options& options, const QString& portDir) {
    if (QStandardPaths::findExecutable("socat").isEmpty()) {
        std::fprintf(stderr,
                     "EndToEndBench: socat is not installed (apt-get install socat): it is the plain "
                     "reader the console is compared with\n");
        return 1;
    }
    const std::optional<double> plainMbPerSecond =
        PlainReaderMbPerSecond(options, portDir, std::min(options.seconds, 20.0));
    if (!plainMbPerSecond) return 1;

    Board board;
    NetworkServer server;
    if (!StartNetworkBoard(options, portDir, board, server, {"--stream", "max"})) return 1;

    // Bytes and frames as the console reads them, and the board's answer to each click.
    std::string tap;
    std::string tail;
    uint64_t bytes = 0;
    uint64_t frames = 0;
    std::optional<Clock::time_point> answeredAt;
    InstallTap();
    const auto handler = Form1->ComPort1->OnRxChar;
    Form1->ComPort1->OnRxChar = [&](TObject* sender, int count) {
        tap.clear();
        g_tap = &tap;
        try {
            handler(sender, count);
        } catch (...) {
            g_tap = nullptr;
            throw;
        }
        g_tap = nullptr;
        bytes += tap.size();
        frames += static_cast<uint64_t>(std::count(tap.begin(), tap.end(), '\r'));
        // The answer may straddle two chunks: the end of the last one is kept.
        if (g_commandSentAt && !answeredAt &&
            ((tail + tap.substr(0, std::min<size_t>(tap.size(), 8))).find("#DOL ") != std::string::npos ||
             tap.find("#DOL ") != std::string::npos))
            answeredAt = Clock::now();
        tail = tap.size() >= 8 ? tap.substr(tap.size() - 8) : tail + tap;
        if (tail.size() > 8) tail.erase(0, tail.size() - 8);
    };

    LatenessProbe lateness;
    StallWitness witness;
    lateness.Start();
    const double cpuStart = CpuSeconds();
    const Clock::time_point start = Clock::now();
    const uint64_t bytesStart = bytes;

    // The operator clicks DOL every half second or so: the click is queued behind whatever the stream
    // gave the GUI thread, as a real one is. One at a time, each waits for the board's answer.
    std::vector<double> toWire;
    std::vector<double> toAnswer;
    int unanswered = 0;
    int notSent = 0;
    std::optional<Clock::time_point> clickedAt;
    QTimer clicker;
    clicker.setInterval(500);
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        if (clickedAt) {
            if (!answeredAt && now - *clickedAt < 2s) return;
            if (g_commandSentAt)
                toWire.push_back(Seconds(*g_commandSentAt - *clickedAt) * 1000);
            else
                ++notSent;
            if (answeredAt)
                toAnswer.push_back(Seconds(*answeredAt - *clickedAt) * 1000);
            else
                ++unanswered;
        }
        g_commandSentAt.reset();
        answeredAt.reset();
        g_watchSend = true;
        clickedAt = Clock::now();
        QTimer::singleShot(0, [] { Form1->btDOL_1->Click(); });
    });
    clicker.start();

    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(options.seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    const double active = Seconds(Clock::now() - start);
    const double cpu = CpuSeconds() - cpuStart;
    const double mbPerSecond = static_cast<double>(bytes - bytesStart) / active / 1e6;
    clicker.stop();
    lateness.Stop();
    g_watchSend = false;
    Form1->ComPort1->OnRxChar = handler;

    std::printf("mode: network stream, %s://\n", options.network.c_str());
    Print("seconds", active, "s");
    std::printf("frames_read: %" PRIu64 " (%" PRIu64 " bytes)\n", frames, bytes);
    Print("mb_per_s", mbPerSecond, "MB/s");
    Print("plain_reader_mb_per_s", *plainMbPerSecond, "MB/s");
    Print("share_of_plain_reader", mbPerSecond / *plainMbPerSecond);
    std::printf("clicks: %zu on the wire, %d not within 2 s; %zu answered, %d not within 2 s\n",
                toWire.size(), notSent, toAnswer.size(), unanswered);
    Print("click_to_wire_p50", Percentile(toWire, 50), "ms");
    Print("click_to_wire_max", Percentile(toWire, 100), "ms");
    // The answer comes back behind the stream the board, ser2net and the sockets already hold: an upper
    // bound of when the board saw the command, not the command's own delay.
    Print("click_to_answer_p50", Percentile(toAnswer, 50), "ms");
    Print("click_to_answer_max", Percentile(toAnswer, 100), "ms");
    Print("gui_lateness_p99", lateness.PercentileMs(99), "ms");
    Print("gui_lateness_max", lateness.MaxMs(), "ms");
    Print("gui_lateness_max_own", lateness.SplitBy(witness).ownMaxMs, "ms");
    Print("machine_stall_max", witness.MaxMs(), "ms");
    Print("cpu_percent_of_one_core", 100 * cpu / active, "%");

    Verdict verdict;
    verdict.Require(bytes > 0, "nothing arrived");
    verdict.Require(!toWire.empty() && notSent == 0, "a click did not reach the wire");
    verdict.AtLeast("share_of_plain_reader", mbPerSecond / *plainMbPerSecond, 0.8);
    verdict.AtMost("click_to_wire_max", Percentile(toWire, 100), 50, "ms");
    return verdict.Finish();
}

}  // namespace EndToEnd

namespace EndToEnd {

namespace {
// tolvane-console --run PLAN --port NAME to its end; true when the plan passed.
bool RunHeadless(const std::string& console, const QString& plan, const char* name) {
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QString::fromStdString(console), {"--run", plan, "--port", name});
    if (!run.waitForFinished(20000)) {
        run.kill();
        run.waitForFinished();
        std::fprintf(stderr, "EndToEndBench: the headless run on %s did not end\n", name);
        return false;
    }
    if (run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0) return true;
    std::fprintf(stderr, "EndToEndBench: the headless run on %s: %s", name, run.readAll().constData());
    return false;
}
}  // namespace

int RunNetworkOpens(const Options& options, const QString& portDir) {
    Board board;
    QStringList boardArguments = BoardArguments(portDir);
    if (options.streamingBoard)
        boardArguments << "--stream"
                       << "max";
    if (!board.Start(options.sim, boardArguments)) return 1;
    const QString device = QFileInfo(portDir + "/BENCH").symLinkTarget();
    const uint16_t raw = Ser2Net::FreePort();
    const uint16_t rfc2217 = Ser2Net::FreePort();
    Ser2Net server;
    if (!Ser2Net::Installed() || device.isEmpty() ||
        !server.Start(device.toStdString(), {{"tcp", raw, ""}, {"telnet(rfc2217),tcp", rfc2217, ""}})) {
        std::fprintf(stderr, "EndToEndBench: ser2net did not come up on 127.0.0.1\n");
        return 1;
    }
    const auto publish = [&](const char* name, const std::string& target) {
        const std::string link = (portDir + "/" + name).toStdString();
        ::unlink(link.c_str());
        return ::symlink(target.c_str(), link.c_str()) == 0;
    };
    if (!publish("NETS", "socket://127.0.0.1:" + std::to_string(raw)) ||
        !publish("NETR", "rfc2217://127.0.0.1:" + std::to_string(rfc2217)))
        return 1;
    // In turn, so that both see the same machine; each open from Open to the port taking commands.
    // A failed open counts with the time it took to fail.
    std::vector<double> socketMs;
    std::vector<double> rfc2217Ms;
    int socketFailed = 0;
    int rfc2217Failed = 0;
    // Headless: from the console's start to its exit, the open and one command's answer through the stream.
    std::vector<double> headlessSocketMs;
    std::vector<double> headlessRfc2217Ms;
    int headlessSocketFailed = 0;
    int headlessRfc2217Failed = 0;
    QTemporaryDir plan;
    if (options.streamingBoard) {
        QFile file(plan.filePath("answered.plan"));
        if (!plan.isValid() || !file.open(QIODevice::WriteOnly)) return 1;
        file.write("case answered\npress DOL02021\nexpect \"#DOL 0202=1 OK\" within 2s\n");
    }
    for (int run = 0; run < options.runs; ++run) {
        for (const char* name : {"NETS", "NETR"}) {
            const bool socket = name[3] == 'S';
            const Clock::time_point start = Clock::now();
            if (!OpenPort(name)) ++(socket ? socketFailed : rfc2217Failed);
            (socket ? socketMs : rfc2217Ms).push_back(Seconds(Clock::now() - start) * 1000);
            Form1->Following().Stop();
            Form1->ComPort1->Close();
            // ser2net takes a moment to let the last connection go; an open before that is refused.
            const Clock::time_point settled = Clock::now() + std::chrono::milliseconds(300);
            while (Clock::now() < settled) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (!options.streamingBoard) continue;
            const Clock::time_point started = Clock::now();
            if (!RunHeadless(options.console, plan.filePath("answered.plan"), name))
                ++(socket ? headlessSocketFailed : headlessRfc2217Failed);
            (socket ? headlessSocketMs : headlessRfc2217Ms).push_back(Seconds(Clock::now() - started) * 1000);
            const Clock::time_point quiet = Clock::now() + std::chrono::milliseconds(300);
            while (Clock::now() < quiet) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    std::printf("mode: network open to ready, %d of each, the board %s\n", options.runs,
                options.streamingBoard ? "streaming as fast as it is read" : "silent");
    std::printf("opens failed: socket:// %d, rfc2217:// %d\n", socketFailed, rfc2217Failed);
    Verdict verdict;
    verdict.Require(socketFailed == 0 && rfc2217Failed == 0, "an open failed");
    Print("socket_open_p50", Percentile(socketMs, 50), "ms");
    Print("socket_open_max", Percentile(socketMs, 100), "ms");
    Print("rfc2217_open_p50", Percentile(rfc2217Ms, 50), "ms");
    Print("rfc2217_open_max", Percentile(rfc2217Ms, 100), "ms");
    verdict.AtMost("rfc2217_open_max_over_socket", Percentile(rfc2217Ms, 100) - Percentile(socketMs, 100),
                   500, "ms");
    verdict.AtMost("rfc2217_open_p50_over_socket", Percentile(rfc2217Ms, 50) - Percentile(socketMs, 50), 500,
                   "ms");
    if (options.streamingBoard) {
        std::printf("headless runs failed: socket:// %d, rfc2217:// %d\n", headlessSocketFailed,
                    headlessRfc2217Failed);
        Print("headless_socket_p50", Percentile(headlessSocketMs, 50), "ms");
        Print("headless_socket_max", Percentile(headlessSocketMs, 100), "ms");
        Print("headless_rfc2217_p50", Percentile(headlessRfc2217Ms, 50), "ms");
        Print("headless_rfc2217_max", Percentile(headlessRfc2217Ms, 100), "ms");
        verdict.Require(headlessSocketFailed == 0 && headlessRfc2217Failed == 0, "a headless run failed");
        verdict.AtMost("headless_rfc2217_max_over_socket",
                       Percentile(headlessRfc2217Ms, 100) - Percentile(headlessSocketMs, 100), 500, "ms");
        verdict.AtMost("headless_rfc2217_p50_over_socket",
                       Percentile(headlessRfc2217Ms, 50) - Percentile(headlessSocketMs, 50), 500, "ms");
    }
    return verdict.Finish();
}

}  // namespace EndToEnd
