#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>
#include <thread>

#include "HostFrameReader.h"
#include "PtyClient.h"
#include "boardsim/BoardSim.h"

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kReplyTimeoutMs = 10000;

QString linkTarget(const QString& path) {
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink(path.toLocal8Bit().constData(), buffer.data(), buffer.size());
    return length < 0 ? QString() : QString::fromLocal8Bit(buffer.data(), length);
}

bool isLink(const QString& path) {
    struct stat info {};
    return ::lstat(path.toLocal8Bit().constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Line settings of a tty as found, without changing them the way opening it as a port does.
bool isRawAsFound(const QString& path) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    const bool ok = fd >= 0 && ::tcgetattr(fd, &tio) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok && (tio.c_lflag & (ECHO | ICANON | ISIG)) == 0 && (tio.c_iflag & (ICRNL | IXON)) == 0 &&
           (tio.c_oflag & OPOST) == 0;
}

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
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // After the command name: state is field 3 of the full line, utime 14, stime 15.
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

// The simulator binary as a console would meet it: started with a port folder, announced on stdout.
class SimProcess {
public:
    explicit SimProcess(QString portDir) : m_portDir(std::move(portDir)) {}
    ~SimProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kStartTimeoutMs);
        }
    }

    bool start(const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TOLVANE_PORT_DIR"), m_portDir);
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral(TOLVANE_BOARD_SIM_PATH), args);
        static const QRegularExpression announcement(
            QStringLiteral("^tolvane-board-sim: (\\S+) -> (/dev/pts/\\d+)\\n"));
        if (!waitForOutput([](const QByteArray& out) { return out.contains('\n'); },
                           QDeadlineTimer(kStartTimeoutMs))) {
            return false;
        }
        const auto match = announcement.match(QString::fromLocal8Bit(m_stdout));
        m_name = match.captured(1);
        m_device = match.captured(2);
        return match.hasMatch();
    }

    template <typename Pred>
    bool waitForOutput(Pred done, QDeadlineTimer deadline) {
        while (!done(m_stdout)) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning) {
                return false;
            }
            m_process.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 100)));
            m_stdout += m_process.readAllStandardOutput();
        }
        return true;
    }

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
        return m_process.waitForFinished(kStartTimeoutMs) && m_process.exitStatus() == QProcess::NormalExit &&
               m_process.exitCode() == 0;
    }

    QProcess& process() { return m_process; }
    const QByteArray& stdoutText() const { return m_stdout; }
    const QString& name() const { return m_name; }
    const QString& device() const { return m_device; }
    QString linkPath() const { return m_portDir + '/' + m_name; }

private:
    QString m_portDir;
    QProcess m_process;
    QByteArray m_stdout;
    QString m_name;
    QString m_device;
};

// Sends one command and returns the first frame that comes back, read the way the console reads.
QByteArray exchange(PtyClient& port, const QByteArray& command, QByteArray* rawBytes = nullptr) {
    const QDeadlineTimer deadline(kReplyTimeoutMs);
    if (!port.writeAll(command, deadline)) {
        return {};
    }
    HostFrameReader reader;
    QList<QByteArray> frames;
    while (frames.isEmpty() && !deadline.hasExpired()) {
        const QByteArray bytes = port.readSome(deadline);
        if (rawBytes != nullptr) {
            *rawBytes += bytes;
        }
        reader.push(bytes);
        frames = reader.takeFrames();
    }
    return frames.value(0);
}

}  // namespace

class BoardSimProcessTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void answersCommandsOverPty_data();
    void answersCommandsOverPty();
    void removesLinkWhenEnding_data();
    void removesLinkWhenEnding();
    void sparesLinkItNoLongerOwns();
    void streamsEveryFrameInOrder_data();
    void streamsEveryFrameInOrder();
    void survivesHostThatStopsReading();
    void runsInProcess();

private:
    std::unique_ptr<QTemporaryDir> m_temp;
};

void BoardSimProcessTest::init() {
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
}

void BoardSimProcessTest::answersCommandsOverPty_data() {
    QTest::addColumn<QStringList>("args");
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
        QVERIFY2(value >= 0 && value <= 4095, reading.constData());
        if (exactBytes) {
            QCOMPARE(raw, reading + "\r\n");
        }
    }
    // The console closes and reopens ports; the board has to outlive that.
    PtyClient port;
    QVERIFY(port.open(sim.linkPath()));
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
    QCOMPARE(QFile(portDir).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                        QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);

    QVERIFY(sim.endsCleanly(signal));
    QVERIFY(!isLink(sim.linkPath()));
}

void BoardSimProcessTest::sparesLinkItNoLongerOwns() {
    const QString link = m_temp->filePath(QStringLiteral("COM1"));
    QVERIFY(QFile::link(QStringLiteral("/dev/pts/999999"), link));

    SimProcess sim(m_temp->path());
    QVERIFY2(sim.start({}), sim.stdoutText().constData());
    QCOMPARE(linkTarget(link), sim.device());

    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), link));
    QVERIFY(sim.endsCleanly(SIGTERM));
    QCOMPARE(linkTarget(link), QStringLiteral("/dev/null"));
}

void BoardSimProcessTest::streamsEveryFrameInOrder_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("exactSize");  // -1: varies with junk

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
    const auto take = [&](QDeadlineTimer wait) {
        const QByteArray chunk = port.readSome(wait);
        bytes += chunk.size();
        reader.push(chunk);
        return !chunk.isEmpty();
    };
    while (received < count || !announcedDone()) {
        QVERIFY2(!deadline.hasExpired(),
                 qPrintable(QStringLiteral("%1 of %2 frames").arg(received).arg(count)));
        take(QDeadlineTimer(50));
        for (const QByteArray& frame : reader.takeFrames()) {
            if (!frame.startsWith("#!")) {
                continue;
            }
            const QByteArray expected = "#!" + QByteArray::number(1000 + received % 9000);
            QVERIFY2(frame == expected, qPrintable(QStringLiteral("frame %1: %2").arg(received).arg(frame)));
            ++received;
        }
        sim.pollOutput();
    }
    // The stream really stops at the count: nothing is left behind the last frame.
    while (take(QDeadlineTimer(300))) {
    }
    QVERIFY(!reader.takeFrames().contains("#!" + QByteArray::number(1000 + count % 9000)));
    if (exactSize >= 0) {
        QCOMPARE(bytes, exactSize);
    }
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
    qsizetype sent = port.write(commands, QDeadlineTimer(1000));
    QVERIFY(sent > 0);
    // Back-pressure: a board that kept reading would queue replies without bound.
    QVERIFY2(sent < commands.size(), "all commands were absorbed while no reply was read");

    const qint64 before = cpuTicks(sim.process().processId());
    QThread::msleep(1000);
    const qint64 spent = cpuTicks(sim.process().processId()) - before;
    QVERIFY(before >= 0);
    // A board spinning on a full pty would burn the whole second.
    QVERIFY2(spent * 5 < ::sysconf(_SC_CLK_TCK), qPrintable(QString::number(spent)));

    HostFrameReader reader;
    int replies = 0;
    const QDeadlineTimer deadline(20000);
    while (replies < kCommands) {
        QVERIFY2(!deadline.hasExpired(), qPrintable(QStringLiteral("%1 replies").arg(replies)));
        if (sent < commands.size()) {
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

void BoardSimProcessTest::runsInProcess() {
    using namespace tolvane::boardsim;
    BoardSimOptions options;
    options.registerLink = false;
    BoardSim sim(options);
    std::string error;
    QVERIFY2(sim.open(error), error.c_str());
    QVERIFY(sim.linkPath().empty());

    int status = -1;
    std::thread runner([&] { status = sim.run(); });
    auto stop = qScopeGuard([&] {
        sim.requestStop();
        runner.join();
    });

    PtyClient port;
    QVERIFY(port.open(QString::fromStdString(sim.devicePath())));
    QCOMPARE(exchange(port, "#DOL02021\r"), QByteArray("#DOL 0202=1 OK"));
    QCOMPARE(exchange(port, "#DIL0200\r"), QByteArray("#!1"));

    stop.dismiss();
    sim.requestStop();
    runner.join();
    QCOMPARE(status, 0);
}

QTEST_GUILESS_MAIN(BoardSimProcessTest)
#include "BoardSimProcessTest.moc"
