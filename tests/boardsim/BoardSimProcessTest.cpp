/*
 * Runs the board simulator as a separate process and talks to it through its pseudo-terminal, as a
 * console would, to check replies, streaming, unplugging, refusals and the cleanup of its port
 * link. SimProcess starts the binary in a temporary port folder and reads its stdout line by line;
 * the link and device it announces there tell a test what to open with PtyClient. exchange() sends
 * a command and takes the first frame that comes back. A start must have succeeded before the link
 * path means anything. The last test runs the simulator on a thread of the test itself instead.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <memory>
#include <thread>

#include "HostFrameReader.h"
#include "PtyClient.h"
#include "boardsim/BoardSim.h"

namespace {

// Limits more than the start: the waits for stdin to be written and for the process to end use it
// too.
constexpr int kStartTimeoutMs = 10000;
constexpr int kReplyTimeoutMs = 10000;

// Null for a path that is missing or no link. readlink() writes no terminating zero, so the string
// is cut to the length it returns.
QString linkTarget(const QString& path) {
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink(path.toLocal8Bit().constData(), buffer.data(), buffer.size());
    return length < 0 ? QString() : QString::fromLocal8Bit(buffer.data(), length);
}

// lstat() looks at the link itself, so a link whose pty is already gone still counts. A check that
// follows links would report such a leftover as removed.
bool isLink(const QString& path) {
    struct stat info {};
    return ::lstat(path.toLocal8Bit().constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Line settings of a tty as found, without changing them the way opening it as a port does.
bool isRawAsFound(const QString& path) {
    // O_NOCTTY keeps the tty from becoming the test's controlling terminal, and O_NONBLOCK keeps
    // the open from waiting for a carrier.
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    const bool ok = fd >= 0 && ::tcgetattr(fd, &tio) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    // The test of ok matters: after a failed open or tcgetattr() the zeroed tio has all these
    // flags clear and would pass for a raw line.
    return ok && (tio.c_lflag & (ECHO | ICANON | ISIG)) == 0 && (tio.c_iflag & (ICRNL | IXON)) == 0 &&
           (tio.c_oflag & OPOST) == 0;
}

// The number in a value frame, or -1 for another kind: "#!1234" gives 1234, "#PWM duty=50% OK"
// gives -1. Callers rely on -1 lying outside each range they accept.
int valueOf(const QByteArray& frame) {
    static const QRegularExpression valueFrame(QStringLiteral("^#!(\\d+)$"));
    const auto match = valueFrame.match(QString::fromLatin1(frame));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// User plus system CPU time of a process, in clock ticks.
qint64 cpuTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray line = stat.readAll();
    // The command name stands in parentheses and may itself hold spaces or a ')', so the split
    // starts after the last ") ". Index 0 is then field 3, which puts utime (14) at index 11 and
    // stime (15) at index 12.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // After the command name: state is field 3 of the full line, utime 14, stime 15.
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

// The simulator binary as a console would meet it: started with a port folder, announced on stdout.
class SimProcess {
public:
    explicit SimProcess(QString portDir) : m_portDir(std::move(portDir)) {}
    // A failed QVERIFY leaves the test function early, without endsCleanly(); the kill here keeps
    // such a simulator from outliving its test.
    ~SimProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kStartTimeoutMs);
        }
    }

    // Starts the simulator and reads its first line, which names the port and device it serves.
    bool start(const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TOLVANE_PORT_DIR"), m_portDir);
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral(TOLVANE_BOARD_SIM_PATH), args);
        // A binary that cannot be started, or that exits without a word, gives an empty line,
        // which announced() turns down. So false covers a failed start, a refusal and a timeout
        // alike.
        return announced(nextLine(kStartTimeoutMs));
    }

    // Takes "NAME -> /dev/pts/N" or "serving PATH" and keeps its parts.
    bool announced(const QByteArray& line) {
        static const QRegularExpression announcement(
            QStringLiteral("^tolvane-board-sim: (?:(\\S+) -> (/dev/pts/\\d+)|serving (\\S+))$"));
        const auto match = announcement.match(QString::fromLocal8Bit(line));
        // Both parts are overwritten even when the line does not match, which leaves them empty.
        // The "serving" form has no name, so only the device is set. After a replug the new line
        // has to pass through here, as the pty behind the link may have another number.
        m_name = match.captured(1);
        m_device = match.hasCaptured(2) ? match.captured(2) : match.captured(3);
        return match.hasMatch();
    }

    // The next line printed after those already taken, without its newline; empty when none comes.
    QByteArray nextLine(int timeoutMs = kReplyTimeoutMs) {
        // Searches from m_lineStart, so lines already taken are not seen again. With "a\nb\n" the
        // first call returns "a" and moves the start from 0 to 2, the second returns "b". On a
        // timeout the start stays put, and a half-printed line is left for the next call.
        const auto complete = [this](const QByteArray& out) { return out.indexOf('\n', m_lineStart) >= 0; };
        if (!waitForOutput(complete, QDeadlineTimer(timeoutMs))) {
            return {};
        }
        const qsizetype end = m_stdout.indexOf('\n', m_lineStart);
        const QByteArray line = m_stdout.mid(m_lineStart, end - m_lineStart);
        m_lineStart = end + 1;
        return line;
    }

    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    // Without an event loop, nothing reaches the process unless we wait for it.
    bool send(const QByteArray& text) {
        m_process.write(text);
        // Pushes the bytes into the pipe now; write() alone only queues them inside QProcess.
        return m_process.waitForBytesWritten(kStartTimeoutMs);
    }

    template <typename Pred>
    bool waitForOutput(Pred done, QDeadlineTimer deadline) {
        // The predicate sees the whole output so far and is asked before the process state, so
        // text printed just before an exit still counts. False means that the deadline passed or
        // the process ended without satisfying it.
        while (!done(m_stdout)) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning) {
                return false;
            }
            // Waits at most 100 ms at a time, so that the deadline and the process state are
            // looked at again even when nothing is printed.
            m_process.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 100)));
            m_stdout += m_process.readAllStandardOutput();
        }
        return true;
    }

    // Collects what has arrived without waiting, for a loop that spends its time waiting on the
    // port instead.
    void pollOutput() {
        m_process.waitForReadyRead(0);
        m_stdout += m_process.readAllStandardOutput();
    }

    // True when the process ended on its own accord with status 0.
    bool endsCleanly(int signal) {
        if (signal != 0) {
            ::kill(pid_t(m_process.processId()), signal);
        } else {
            m_process.closeWriteChannel();
        }
        // Qt reports a process killed by a signal it did not handle as CrashExit. Passing with
        // SIGTERM therefore shows that the simulator caught the signal and left by itself with
        // status 0.
        return m_process.waitForFinished(kStartTimeoutMs) && m_process.exitStatus() == QProcess::NormalExit &&
               m_process.exitCode() == 0;
    }

    QProcess& process() { return m_process; }
    const QByteArray& stdoutText() const { return m_stdout; }
    const QString& name() const { return m_name; }
    const QString& device() const { return m_device; }
    // Meaningful only after a line of the "NAME -> device" form was announced; with --device there
    // is no name to append.
    QString linkPath() const { return m_portDir + '/' + m_name; }

private:
    QString m_portDir;
    QProcess m_process;
    // Holds everything read from stdout, including lines already taken. It is not trimmed, which
    // keeps m_lineStart valid and lets a test look at the end of the whole output.
    QByteArray m_stdout;
    QString m_name;
    QString m_device;
    qsizetype m_lineStart = 0;
};

// Sends one command and returns the first frame that comes back, read the way the console reads.
QByteArray exchange(PtyClient& port, const QByteArray& command, QByteArray* rawBytes = nullptr) {
    // One deadline covers both the writing and the reading. A failed write and a missing reply
    // both give an empty frame, which no caller expects as an answer.
    const QDeadlineTimer deadline(kReplyTimeoutMs);
    if (!port.writeAll(command, deadline)) {
        return {};
    }
    HostFrameReader reader;
    QList<QByteArray> frames;
    while (frames.isEmpty() && !deadline.hasExpired()) {
        const QByteArray bytes = port.readSome(deadline);
        // Collects the bytes as they came, before the frame reader drops or joins any, up to and
        // including the read that completed the first frame.
        if (rawBytes != nullptr) {
            *rawBytes += bytes;
        }
        reader.push(bytes);
        frames = reader.takeFrames();
    }
    // Further frames from the same read are lost with the local reader, so exchange() suits a port
    // on which one reply is awaited. value(0) is empty when the list is.
    return frames.value(0);
}

}  // namespace

// Each test, and each row of its data, starts its own simulator in an empty folder, so none
// depends on the order in which they run.
class BoardSimProcessTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void answersCommandsOverPty_data();
    void answersCommandsOverPty();
    void removesLinkWhenEnding_data();
    void removesLinkWhenEnding();
    void sparesLinkItNoLongerOwns();
    void refusesNameAlreadyServed_data();
    void refusesNameAlreadyServed();
    void streamsEveryFrameInOrder_data();
    void streamsEveryFrameInOrder();
    void survivesHostThatStopsReading();
    void unplugsAndPlugsBack_data();
    void unplugsAndPlugsBack();
    void streamGoesOnAfterReplug();
    void servesDeviceThroughHangUps();
    void refusesDeviceItCannotServe_data();
    void refusesDeviceItCannotServe();
    void runsInProcess();

private:
    std::unique_ptr<QTemporaryDir> m_temp;
};

// Qt Test calls this before every row. Assigning the new folder deletes the previous one, whose
// simulator is gone by then, as it was a local of the finished test.
void BoardSimProcessTest::init() {
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
}

void BoardSimProcessTest::answersCommandsOverPty_data() {
    QTest::addColumn<QStringList>("args");
    // Whether the raw bytes must be the reply and its CR LF and nothing else. The row with noise
    // cannot promise that, so there only the decoded value is checked.
    QTest::addColumn<bool>("exactBytes");

    QTest::newRow("plain") << QStringList{} << true;
    QTest::newRow("chunks and noise") << QStringList{"--chunks", "--noise", "--seed", "3"} << false;
    QTest::newRow("paced 9600 baud") << QStringList{"--baud", "9600", "--name", "COM9"} << true;
}

void BoardSimProcessTest::answersCommandsOverPty() {
    QFETCH(QStringList, args);
    QFETCH(bool, exactBytes);

    SimProcess sim(m_temp->path());
    QVERIFY2(sim.start(args), sim.stdoutText().constData());
    QCOMPARE(sim.name(), args.contains("--name") ? QStringLiteral("COM9") : QStringLiteral("COM1"));
    QVERIFY(isLink(sim.linkPath()));
    QCOMPARE(linkTarget(sim.linkPath()), sim.device());
    // Echo or CR translation before the console configures the port would corrupt the board's output.
    QVERIFY(isRawAsFound(sim.linkPath()));
    // Without --exit-on-stdin-eof a closed stdin must not end the board.
    sim.process().closeWriteChannel();

    {
        PtyClient port;
        QVERIFY(port.open(sim.linkPath()));
        QByteArray raw;
        const QByteArray reading = exchange(port, "#AIS4004\r", &raw);
        const int value = valueOf(reading);
        // A reply that is no value frame becomes -1 and fails the lower bound, so the range check
        // also covers a missing or garbled reply.
        QVERIFY2(value >= 0 && value <= 4095, reading.constData());
        if (exactBytes) {
            // An echoed command or a translated line end would show up here as extra or changed
            // bytes.
            QCOMPARE(raw, reading + "\r\n");
        }
    }
    // The console closes and reopens ports; the board has to outlive that.
    PtyClient port;
    QVERIFY(port.open(sim.linkPath()));
    // The digits 0500 at the end of the command come back as 50%; in the streaming test 1000 comes
    // back as 100%.
    QCOMPARE(exchange(port, "#PWM300500\r"), QByteArray("#PWM duty=50% OK"));

    QVERIFY(sim.endsCleanly(SIGTERM));
    QVERIFY(!isLink(sim.linkPath()));
}

void BoardSimProcessTest::removesLinkWhenEnding_data() {
    QTest::addColumn<int>("signal");  // 0: close stdin
    QTest::addColumn<QStringList>("args");

    QTest::newRow("SIGTERM") << int(SIGTERM) << QStringList{};
    QTest::newRow("SIGINT") << int(SIGINT) << QStringList{};
    QTest::newRow("SIGHUP") << int(SIGHUP) << QStringList{};
    // Closing stdin ends the simulator only with this option; answersCommandsOverPty() closes it
    // without the option and expects the board to go on.
    QTest::newRow("stdin closed") << 0 << QStringList{"--exit-on-stdin-eof"};
}

void BoardSimProcessTest::removesLinkWhenEnding() {
    QFETCH(int, signal);
    QFETCH(QStringList, args);

    // A missing port folder is created, private to the user.
    const QString portDir = m_temp->filePath(QStringLiteral("nested/ports"));
    SimProcess sim(portDir);
    QVERIFY2(sim.start(args), sim.stdoutText().constData());
    QVERIFY(isLink(sim.linkPath()));
    // The mask 0x7777 covers owner, user, group and others. Mode 0700 reads as 0x7700, since Qt
    // reports the owner's rights a second time as those of the current user; a group that could
    // read would make it 0x7740 and fail.
    QCOMPARE(QFile(portDir).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                        QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);

    QVERIFY(sim.endsCleanly(signal));
    QVERIFY(!isLink(sim.linkPath()));
}

void BoardSimProcessTest::sparesLinkItNoLongerOwns() {
    const QString link = m_temp->filePath(QStringLiteral("COM1"));
    // Plants a link to a pts number that no pty is expected to have, like one left behind by a
    // simulator that died. The start has to take the name over, whereas refusesNameAlreadyServed()
    // expects a link to another kind of target to be left alone.
    QVERIFY(QFile::link(QStringLiteral("/dev/pts/999999"), link));

    SimProcess sim(m_temp->path());
    QVERIFY2(sim.start({}), sim.stdoutText().constData());
    QCOMPARE(linkTarget(link), sim.device());

    // QFile::link() fails if the name exists, so the simulator's link has to go first. The new one
    // stands for somebody else's: at its end the simulator must compare the target, not just
    // remove its name.
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), link));
    QVERIFY(sim.endsCleanly(SIGTERM));
    QCOMPARE(linkTarget(link), QStringLiteral("/dev/null"));
}

void BoardSimProcessTest::refusesNameAlreadyServed_data() {
    QTest::addColumn<QString>("served");  // a link's target, or empty for another simulator
    QTest::addColumn<QString>("reason");

    QTest::newRow("another simulator") << QString() << "COM1 is already served by another tolvane-board-sim";
    QTest::newRow("operator's device") << "/dev/ttyS0"
                                       << "is a link to /dev/ttyS0 that no simulator made";
    QTest::newRow("operator's address") << "rfc2217://rack3:2001"
                                        << "is a link to rfc2217://rack3:2001";
}

void BoardSimProcessTest::refusesNameAlreadyServed() {
    QFETCH(QString, served);
    QFETCH(QString, reason);

    const QString link = m_temp->filePath(QStringLiteral("COM1"));
    SimProcess first(m_temp->path());
    // An empty target asks for a real first simulator. Its device and process number are known
    // only now, so the expected link and message are completed here, for example with " (process
    // 4242)". In the other rows first is never started.
    if (served.isEmpty()) {
        QVERIFY2(first.start({}), first.stdoutText().constData());
        served = first.device();
        reason += QStringLiteral(" (process %1)").arg(first.process().processId());
    } else {
        QVERIFY(QFile::link(served, link));
    }

    SimProcess second(m_temp->path());
    QVERIFY(!second.start({}));
    // start() can return false while the process is still on its way out. The state is asked first
    // because waitForFinished() returns false for a process that has already ended.
    QVERIFY(second.process().state() == QProcess::NotRunning ||
            second.process().waitForFinished(kStartTimeoutMs));
    QCOMPARE(second.process().exitCode(), 1);
    const QString error = QString::fromLocal8Bit(second.process().readAllStandardError());
    QVERIFY2(error.contains(reason), qPrintable(error));
    // The name stays with whoever served it first.
    QCOMPARE(linkTarget(link), served);

    // True only in the row with a real first simulator, as first was not started in the others.
    if (first.process().state() == QProcess::Running) {
        QVERIFY(first.endsCleanly(SIGTERM));
        // The name is free again, and nothing of the claim is left in the folder.
        SimProcess third(m_temp->path());
        QVERIFY2(third.start({}), third.stdoutText().constData());
        QVERIFY(third.endsCleanly(SIGTERM));
        // Hidden entries are listed too, so a leftover file with a leading dot would also fail
        // this.
        QCOMPARE(QDir(m_temp->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{});
    }
}

void BoardSimProcessTest::streamsEveryFrameInOrder_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("exactSize");  // -1: varies with junk

    // A frame is "#!", four digits and one end byte, 7 bytes in all: 10000 frames make 70000 bytes
    // and 500 make 3500. The values run from 1000 to 9999, so the width does not change.
    QTest::newRow("max") << QStringList{"--stream", "max", "--count", "10000"} << 10000 << qint64{70000};
    QTest::newRow("rate") << QStringList{"--stream", "2000", "--count", "500"} << 500 << qint64{3500};
    QTest::newRow("CR LF, chunks, noise")
        << QStringList{"--stream", "max", "--count", "1000", "--stream-crlf", "--chunks", "--noise"} << 1000
        << qint64{-1};
    QTest::newRow("soak") << QStringList{"--stream", "max", "--count", "2000", "--soak=20", "--seed", "9"}
                          << 2000 << qint64{-1};
}

void BoardSimProcessTest::streamsEveryFrameInOrder() {
    QFETCH(QStringList, args);
    QFETCH(int, count);
    QFETCH(qint64, exactSize);

    SimProcess sim(m_temp->path());
    QVERIFY2(sim.start(args), sim.stdoutText().constData());
    PtyClient port;
    QVERIFY(port.open(sim.linkPath()));

    const QByteArray doneLine = "tolvane-board-sim: streamed " + QByteArray::number(count) + " frames\n";
    const auto announcedDone = [&] { return sim.stdoutText().endsWith(doneLine); };
    const QDeadlineTimer deadline(20000);
    HostFrameReader reader;
    int received = 0;
    qint64 bytes = 0;
    // Reads once, counts the raw bytes and feeds the reader. The result tells whether anything
    // came, which the drain after the main loop uses to find the end of the stream.
    const auto take = [&](QDeadlineTimer wait) {
        const QByteArray chunk = port.readSome(wait);
        bytes += chunk.size();
        reader.push(chunk);
        return !chunk.isEmpty();
    };
    // Waits for both the frames and the closing line on stdout, since they travel by different
    // channels and either may arrive last.
    while (received < count || !announcedDone()) {
        QVERIFY2(!deadline.hasExpired(),
                 qPrintable(QStringLiteral("%1 of %2 frames").arg(received).arg(count)));
        take(QDeadlineTimer(50));
        for (const QByteArray& frame : reader.takeFrames()) {
            // Noise can produce frames of its own; those that are no value frames are passed over
            // without counting.
            if (!frame.startsWith("#!")) {
                continue;
            }
            // received is both the count and the index of the next frame. Index 0 expects 1000,
            // 8999 expects 9999 and 9000 starts again at 1000, so a lost, doubled or swapped frame
            // fails at once.
            const QByteArray expected = "#!" + QByteArray::number(1000 + received % 9000);
            QVERIFY2(frame == expected, qPrintable(QStringLiteral("frame %1: %2").arg(received).arg(frame)));
            ++received;
        }
        sim.pollOutput();
    }
    // The stream really stops at the count: nothing is left behind the last frame.
    while (take(QDeadlineTimer(300))) {
    }
    // Looks for the frame that would have come next: after 10000 frames that is 1000 + 10000 %
    // 9000, or "#!2000".
    QVERIFY(!reader.takeFrames().contains("#!" + QByteArray::number(1000 + count % 9000)));
    if (exactSize >= 0) {
        QCOMPARE(bytes, exactSize);
    }
    // The end of the stream must not end the board: it still answers commands. This comes after
    // the byte count, which the reply would otherwise spoil.
    QCOMPARE(exchange(port, "#PWM301000\r"), QByteArray("#PWM duty=100% OK"));
    QVERIFY(sim.endsCleanly(SIGTERM));
}

void BoardSimProcessTest::survivesHostThatStopsReading() {
    SimProcess sim(m_temp->path());
    QVERIFY2(sim.start({}), sim.stdoutText().constData());
    PtyClient port;
    QVERIFY(port.open(sim.linkPath()));

    // Far more replies than the pty holds: the board has to buffer, then stop reading, then wait.
    constexpr int kCommands = 20000;
    const QByteArray commands = QByteArray("#AIS4004\r").repeated(kCommands);
    // The 20000 commands of 9 bytes make 180000 bytes. The write gives up after a second and
    // returns how many were accepted, which may end in the middle of a command.
    qsizetype sent = port.write(commands, QDeadlineTimer(1000));
    QVERIFY(sent > 0);
    // Back-pressure: a board that kept reading would queue replies without bound.
    QVERIFY2(sent < commands.size(), "all commands were absorbed while no reply was read");

    const qint64 before = cpuTicks(sim.process().processId());
    QThread::msleep(1000);
    const qint64 spent = cpuTicks(sim.process().processId()) - before;
    // Without this check a /proc file that could not be read would give -1 twice, a difference of
    // 0, and the CPU test below would pass on nothing. The limit there is a fifth of a second:
    // with 100 ticks a second, fewer than 20.
    QVERIFY(before >= 0);
    // A board spinning on a full pty would burn the whole second.
    QVERIFY2(spent * 5 < ::sysconf(_SC_CLK_TCK), qPrintable(QString::number(spent)));

    HostFrameReader reader;
    int replies = 0;
    const QDeadlineTimer deadline(20000);
    while (replies < kCommands) {
        QVERIFY2(!deadline.hasExpired(), qPrintable(QStringLiteral("%1 replies").arg(replies)));
        if (sent < commands.size()) {
            // Writing resumes at the exact byte where it stopped, so a command cut in two arrives
            // whole. The zero deadline matters: the board takes more only as replies are read, so
            // waiting here would hold up the reading that makes room.
            const qsizetype more = port.write(QByteArrayView(commands).sliced(sent), QDeadlineTimer(0));
            QVERIFY(more >= 0);
            sent += more;
        }
        reader.push(port.readSome(QDeadlineTimer(50)));
        for (const QByteArray& frame : reader.takeFrames()) {
            const int value = valueOf(frame);
            QVERIFY2(value >= 0 && value <= 4095, frame.constData());
            ++replies;
        }
    }
    QVERIFY(sim.endsCleanly(SIGTERM));
}

void BoardSimProcessTest::unplugsAndPlugsBack_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("unplugLine");  // empty: SIGUSR1
    QTest::addColumn<QByteArray>("plugLine");    // empty: SIGUSR2, unless the board comes back by itself
    QTest::addColumn<int>("gapMs");              // > 0: the board comes back by itself after that

    QTest::newRow("signals") << QStringList{} << QByteArray() << QByteArray() << 0;
    // The blanks and the CR around "plug" are deliberate input: the simulator has to accept the
    // word in spite of them.
    QTest::newRow("stdin lines") << QStringList{"--stdin-commands"} << QByteArray("unplug\n")
                                 << QByteArray(" plug \r\n") << 0;
    QTest::newRow("stdin line with a time")
        << QStringList{"--stdin-commands"} << QByteArray("unplug 400\n") << QByteArray() << 400;
    QTest::newRow("signal with --replug-after")
        << QStringList{"--replug-after", "400"} << QByteArray() << QByteArray() << 400;
}

void BoardSimProcessTest::unplugsAndPlugsBack() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, unplugLine);
    QFETCH(QByteArray, plugLine);
    QFETCH(int, gapMs);

    SimProcess sim(m_temp->path());
    QVERIFY2(sim.start(args), sim.stdoutText().constData());
    const QString link = sim.linkPath();
    // Twice, so that what one cycle leaves behind cannot spoil the next.
    for (int round = 0; round < 2; ++round) {
        auto port = std::make_unique<PtyClient>();
        QVERIFY(port->open(link));
        QCOMPARE(exchange(*port, "#PWM300500\r"), QByteArray("#PWM duty=50% OK"));

        QElapsedTimer away;
        // Started before the request, so the measured time includes the whole gap and cannot come
        // out shorter than gapMs when the board keeps to it.
        away.start();
        if (unplugLine.isEmpty()) {
            sim.signal(SIGUSR1);
        } else {
            QVERIFY(sim.send(unplugLine));
        }
        QVERIFY(port->waitForHangUp(QDeadlineTimer(kReplyTimeoutMs)));
        QCOMPARE(sim.nextLine(), QByteArray("tolvane-board-sim: COM1 unplugged"));
        // Checked right after the line was read, so the simulator has to remove the link before it
        // prints "unplugged". In the rows with a gap this also has to happen before the 400 ms are
        // over.
        QVERIFY(!isLink(link));
        port.reset();

        if (gapMs == 0) {
            // Nothing brings it back but the request.
            QVERIFY(sim.nextLine(300).isEmpty());
            QVERIFY(!isLink(link));
            if (plugLine.isEmpty()) {
                sim.signal(SIGUSR2);
            } else {
                QVERIFY(sim.send(plugLine));
            }
        }
        // Takes the new device from the line, which the comparison with the link's target below
        // needs. A new pty also starts with its own line settings, hence the second look at them.
        QVERIFY(sim.announced(sim.nextLine()));
        QVERIFY2(away.elapsed() >= gapMs, qPrintable(QString::number(away.elapsed())));
        QCOMPARE(sim.name(), QStringLiteral("COM1"));
        QCOMPARE(linkTarget(link), sim.device());
        QVERIFY(isRawAsFound(link));
    }
    PtyClient port;
    QVERIFY(port.open(link));
    QCOMPARE(exchange(port, "#AIS4004\r").left(2), QByteArray("#!"));
    QVERIFY(sim.endsCleanly(SIGTERM));
    QVERIFY(!isLink(link));
}

void BoardSimProcessTest::streamGoesOnAfterReplug() {
    SimProcess sim(m_temp->path());
    QVERIFY2(sim.start({"--stream", "2000"}), sim.stdoutText().constData());

    // The values of the first `wanted` stream frames read.
    const auto readStream = [](PtyClient& port, int wanted) {
        HostFrameReader reader;
        QList<int> values;
        const QDeadlineTimer deadline(kReplyTimeoutMs);
        // May return more than wanted, as every frame of the last read is kept.
        while (values.size() < wanted && !deadline.hasExpired()) {
            reader.push(port.readSome(QDeadlineTimer(50)));
            for (const QByteArray& frame : reader.takeFrames()) {
                values.append(valueOf(frame));
            }
        }
        return values;
    };
    const auto consecutive = [](const QList<int>& values) {
        // Looks for a neighbouring pair that does not rise by exactly 1; finding none means no gap
        // and no repeat. The stream falls from 9999 back to 1000 after 9000 frames, so the test
        // has to be over before that.
        return std::adjacent_find(values.begin(), values.end(), [](int a, int b) { return b != a + 1; }) ==
               values.end();
    };

    auto port = std::make_unique<PtyClient>();
    QVERIFY(port->open(sim.linkPath()));
    const QList<int> first = readStream(*port, 200);
    QVERIFY(first.size() >= 200);
    QVERIFY(consecutive(first));

    sim.signal(SIGUSR1);
    QVERIFY(port->waitForHangUp(QDeadlineTimer(kReplyTimeoutMs)));
    QCOMPARE(sim.nextLine(), QByteArray("tolvane-board-sim: COM1 unplugged"));
    port.reset();
    // A stream with nowhere to go must not keep the board busy.
    const qint64 before = cpuTicks(sim.process().processId());
    QThread::msleep(500);
    const qint64 spent = cpuTicks(sim.process().processId()) - before;
    QVERIFY(before >= 0);
    // Less than a tenth of a second of CPU time within the half second of sleep: with 100 ticks a
    // second, fewer than 10.
    QVERIFY2(spent * 10 < ::sysconf(_SC_CLK_TCK), qPrintable(QString::number(spent)));

    sim.signal(SIGUSR2);
    QVERIFY(sim.announced(sim.nextLine()));
    PtyClient again;
    QVERIFY(again.open(sim.linkPath()));
    const QList<int> second = readStream(again, 200);
    QVERIFY(second.size() >= 200);
    // Frames that were queued for the old port are lost with it, but the count never runs back.
    QVERIFY2(second.first() > first.last(),
             qPrintable(QStringLiteral("%1 after %2").arg(second.first()).arg(first.last())));
    QVERIFY(consecutive(second));
    QVERIFY(sim.endsCleanly(SIGTERM));
}

void BoardSimProcessTest::servesDeviceThroughHangUps() {
    // The board is given a stable name, as udev gives a USB gadget's tty; the test moves it between ptys.
    const QString device = m_temp->filePath(QStringLiteral("ttyGS0"));
    auto cable = std::make_unique<PtyClient>();
    QString slave;
    // The roles are turned round here: the test holds the master end as the cable, and the
    // simulator opens the slave by its stable name.
    QVERIFY(cable->openMaster(slave));
    QVERIFY(QFile::link(slave, device));

    SimProcess sim(m_temp->path());
    QVERIFY2(sim.start({"--device", device}), sim.stdoutText().constData());
    QCOMPARE(sim.device(), device);
    QByteArray raw;
    const QByteArray reading = exchange(*cable, "#AIS4004\r", &raw);
    QVERIFY2(valueOf(reading) >= 0, reading.constData());
    // No echo and no CR/LF translation: the reply is all that comes back, byte for byte.
    QCOMPARE(raw, reading + "\r\n");

    // Unplugged: the board's end hangs up and its name is gone for a while.
    QVERIFY(QFile::remove(device));
    cable.reset();
    QCOMPARE(sim.nextLine(), QByteArray("tolvane-board-sim: " + device.toLocal8Bit() + " hung up"));
    const qint64 before = cpuTicks(sim.process().processId());
    QThread::msleep(600);
    const qint64 spent = cpuTicks(sim.process().processId()) - before;
    QVERIFY(before >= 0);
    QVERIFY2(spent * 10 < ::sysconf(_SC_CLK_TCK), qPrintable(QString::number(spent)));
    // A device that vanishes while being served is waited for, unlike one missing at the start,
    // which refusesDeviceItCannotServe() expects to end the program.
    QCOMPARE(sim.process().state(), QProcess::Running);

    // Plugged back: the same name, another tty behind it.
    cable = std::make_unique<PtyClient>();
    // Stores the path of the new slave in the same variable, to which the name is then linked. No
    // signal is sent: the simulator has to find the device again by itself.
    QVERIFY(cable->openMaster(slave));
    QVERIFY(QFile::link(slave, device));
    QCOMPARE(sim.nextLine(), QByteArray("tolvane-board-sim: serving " + device.toLocal8Bit()));
    QCOMPARE(exchange(*cable, "#PWM300500\r"), QByteArray("#PWM duty=50% OK"));

    // Unplugging on request closes the device, which its other end sees as a hang-up too.
    sim.signal(SIGUSR1);
    QCOMPARE(sim.nextLine(), QByteArray("tolvane-board-sim: " + device.toLocal8Bit() + " unplugged"));
    QVERIFY(cable->waitForHangUp(QDeadlineTimer(kReplyTimeoutMs)));
    sim.signal(SIGUSR2);
    QCOMPARE(sim.nextLine(), QByteArray("tolvane-board-sim: serving " + device.toLocal8Bit()));
    // The same cable is used after the reopening, so its master end has to survive the board
    // closing and opening the slave.
    QCOMPARE(exchange(*cable, "#PWM301000\r"), QByteArray("#PWM duty=100% OK"));

    QVERIFY(sim.endsCleanly(SIGTERM));
}

void BoardSimProcessTest::refusesDeviceItCannotServe_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("exists");

    QTest::newRow("missing") << QStringLiteral("ttyGS9") << false;
    QTest::newRow("not a terminal") << QStringLiteral("plain-file") << true;
}

void BoardSimProcessTest::refusesDeviceItCannotServe() {
    QFETCH(QString, fileName);
    QFETCH(bool, exists);

    const QString path = m_temp->filePath(fileName);
    if (exists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QProcess sim;
    sim.start(QStringLiteral(TOLVANE_BOARD_SIM_PATH), {"--device", path});
    QVERIFY(sim.waitForFinished(kStartTimeoutMs));
    QCOMPARE(sim.exitCode(), 1);
    // Nothing may be announced before the device has proved usable, since a reader of stdout takes
    // that line as a sign that the board is ready.
    QVERIFY(sim.readAllStandardOutput().isEmpty());
    QVERIFY(QString::fromLocal8Bit(sim.readAllStandardError()).contains(path));
}

void BoardSimProcessTest::runsInProcess() {
    using namespace tolvane::boardsim;
    BoardSimOptions options;
    // Without a link there is no name in a port folder, so the client below opens the pty by its
    // device path.
    options.registerLink = false;
    BoardSim sim(options);
    std::string error;
    QVERIFY2(sim.open(error), error.c_str());
    QVERIFY(sim.linkPath().empty());

    int status = -1;
    // run() blocks until requestStop(), hence the thread. It writes status, which may be read only
    // after join().
    std::thread runner([&] { status = sim.run(); });
    // A failed check returns early, and destroying a thread that was not joined would terminate
    // the whole test program. Declared after sim, the guard runs before sim is destroyed, while
    // the thread still uses it.
    auto stop = qScopeGuard([&] {
        sim.requestStop();
        runner.join();
    });

    PtyClient port;
    QVERIFY(port.open(QString::fromStdString(sim.devicePath())));
    QCOMPARE(exchange(port, "#DOL02021\r"), QByteArray("#DOL 0202=1 OK"));
    QCOMPARE(exchange(port, "#DIL0200\r"), QByteArray("#!1"));

    // The guard is dismissed first because the thread is joined by hand here, to read status; a
    // second join() would throw.
    stop.dismiss();
    sim.requestStop();
    runner.join();
    QCOMPARE(status, 0);
}

QTEST_GUILESS_MAIN(BoardSimProcessTest)
#include "BoardSimProcessTest.moc"
