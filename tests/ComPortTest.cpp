/*
 * Drives TComPort, PortRegistry and DeviceLock over a pseudo-terminal, with PtyBoard playing the
 * device at the far end of the line. A fresh temporary folder, named in TOLVANE_PORT_DIR,
 * surrounds every test, and symlinks such as COM7 in it stand for ports. Port events reach their
 * handlers while the Qt event loop runs, so tests that expect events wait with the QTRY macros or
 * qWait. Expected failures go through Raised, which turns the exception into a value whose text,
 * code and errno can be compared. Tests against spinning measure the CPU time of the whole process
 * during a quiet wait.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <span>
#include <string_view>

#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/serial/DeviceLock.h"
#include "platform/serial/PortRegistry.h"
#include "platform/serial/TComPort.h"
#include "support/PtyBoard.h"

namespace {

// A held device: root gets past TIOCEXCL and meets the flock (EAGAIN), anyone else meets TIOCEXCL.
int BusyError() {
    return ::geteuid() == 0 ? EAGAIN : EBUSY;
}

// Returns a copy of the error, so it outlives the catch block. An empty result means the operation
// raised no EComPort; an exception of another type passes through and fails the test.
template <class F>
std::optional<EComPort> Raised(F&& operation) {
    try {
        operation();
    } catch (const EComPort& error) {
        return error;
    }
    return std::nullopt;
}

// The length is passed along because the test data holds NUL bytes, at which a conversion from a
// bare char pointer would stop.
QByteArray Bytes(const std::string& text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// The process clock adds up all threads, so a port thread that spins counts as much as the event
// loop does. Sleeping costs nothing here. For example, 2 s and 500000000 ns give 2500.0.
double CpuMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Empty if `received` is `sent` with at most some stretches left out, all starting at or after `gapsFrom`:
// what a hang-up's flush may do. Otherwise says where the bytes stop being the line's next ones. What
// follows a gap is found again by its next 24 bytes, which hold a whole numbered frame.
std::string WhereNotInOrder(const std::string& received, const std::string& sent, size_t gapsFrom) {
    // `at` walks through `received` and `in` through `sent`. Neither goes back, so a stretch that
    // came twice cannot be matched against the same bytes of `sent` again.
    size_t at = 0, in = 0;
    while (at < received.size()) {
        if (in < sent.size() && received[at] == sent[in]) {
            ++at;
            ++in;
            continue;
        }
        // A mismatch at `in` is where a gap would begin, so this is the position held against
        // `gapsFrom`.
        if (in < gapsFrom)
            return "a gap at byte " + std::to_string(in) + " of what was sent, before the hang-up";
        // With sent "abcdef", received "abef" and gapsFrom 2, the walk stops at `at` 2 and `in` 2.
        // The rest, "ef", is found at 4, so `in` jumps over "cd" and the last two bytes match.
        // Near the end of `received` the piece searched for is simply shorter than 24 bytes.
        const std::string_view next = std::string_view(received).substr(at, 24);
        const size_t found = std::string_view(sent).find(next, in);
        // This also catches surplus bytes: once `in` has reached the end of `sent`, nothing more
        // can be found.
        if (found == std::string::npos)
            return "bytes " + std::to_string(at) + " on of what came are not what was sent after byte " +
                   std::to_string(in);
        in = found;
    }
    // Only `received` has to be used up. What `sent` holds beyond `in` is not looked at, so the
    // line may have stopped early.
    return {};
}

// Builds the expected list straight from sysfs, without PortRegistry, so that the two can be
// compared. The names come in readdir order, unsorted, and the list is empty if the folder cannot
// be opened.
std::vector<std::string> KernelPortsOnThisMachine() {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir("/sys/class/tty")) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            struct stat info {};
            // A tty with a "device" entry has a device behind it; virtual consoles and the like
            // have none. The test for a leading dot drops "." and "..".
            if (name[0] != '.' && ::stat(("/sys/class/tty/" + name + "/device").c_str(), &info) == 0)
                names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the test it is named after, and init and cleanup then run around each row, so rows
// share neither folder nor environment.
class ComPortTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void bytesPassBothWaysUnchanged();
    void oneReadTakesAllThatWaits();
    void openFailures_data();
    void openFailures();
    void lockFile_data();
    void lockFile();
    void deviceOpenElsewhere_data();
    void deviceOpenElsewhere();
    void closedPortAndEmptyWrite();
    void writeTimeOutReturnsShortCount();
    void bigWriteWaitsForSlowReader();
    void lineSettingsReachDevice_data();
    void lineSettingsReachDevice();
    void refusedSettingWhileOpenKeepsPortOpen();
    void closeDropsQueuedBytesAndReleasesDevice();

    void rxCharCountsMatchBytesAndNeverNest();
    void hangUpStopsEventsWithoutSpinning();
    void fastLineKeepsOrderAcrossReaderThread_data();
    void fastLineKeepsOrderAcrossReaderThread();
    void unreadBytesDoNotSpin_data();
    void unreadBytesDoNotSpin();
    void throwingHandlerStopsEventsOnly_data();
    void throwingHandlerStopsEventsOnly();
    void handlerMayEndThePort_data();
    void handlerMayEndThePort();

    void registryListsFolderAndKernelPorts();
    void registryErrors_data();
    void registryErrors();
    void portFolderLocation_data();
    void portFolderLocation();
    void fallbackFolderIsTrustedOnlyWhenPrivate_data();
    void fallbackFolderIsTrustedOnlyWhenPrivate();
    void deviceResolution_data();
    void deviceResolution();

private:
    std::string Folder() const { return m_folder->path().toStdString(); }
    // The target need not exist, which the dangling links rely on, but the name must still be free
    // in the folder. A failing QVERIFY marks the test as failed and returns from Link only, not
    // from the test that called it.
    void Link(const std::string& name, const std::string& target) {
        QVERIFY(::symlink(target.c_str(), (Folder() + "/" + name).c_str()) == 0);
    }

    // Made by init and deleted with all its links by cleanup, so it is valid only while a test
    // runs.
    std::unique_ptr<QTemporaryDir> m_folder;
    // Both values are taken when the test object is built, before a test changes the variable.
    // Whether it was set is kept apart from its value, so that cleanup can tell unset from set but
    // empty.
    const bool m_hadRuntimeDir = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    const QByteArray m_savedRuntimeDir = qgetenv("XDG_RUNTIME_DIR");
};

void ComPortTest::init() {
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    // PortRegistry looks at this variable before any other place, so no test sees the user's own
    // port folder. Tests about other locations override it after this point.
    qputenv("TOLVANE_PORT_DIR", m_folder->path().toLocal8Bit());
}

// Qt Test calls this after a failed or skipped test too, so tests may change both variables and
// return early without putting them back.
void ComPortTest::cleanup() {
    qunsetenv("TOLVANE_PORT_DIR");
    if (m_hadRuntimeDir)
        qputenv("XDG_RUNTIME_DIR", m_savedRuntimeDir);
    else
        qunsetenv("XDG_RUNTIME_DIR");
    m_folder.reset();
}

// The bytes are ones that a terminal line in its default mode would swallow or translate: NUL, CR,
// LF, the flow control characters 0x11 and 0x13, and 0xff.
void ComPortTest::bytesPassBothWaysUnchanged() {
    PtyBoard board;
    Link("COM7", board.slavePath());
    TComPort port(nullptr);
    port.Port = "COM7";
    int lastCount = 0;
    // Reads nothing, so the bytes wait in the port until the test takes them.
    port.OnRxChar = [&](TObject*, int count) { lastCount = count; };
    port.Open();
    QVERIFY(port.Connected());

    // The explicit length of 7 keeps the NUL and what follows it; without it the string would be
    // just "A".
    const std::string out("A\0\r\n\x11\x13\xff", 7);
    QCOMPARE(port.WriteStr(out), 7);
    QCOMPARE(Bytes(board.readExactly(out.size())), Bytes(out));

    const std::string in("x\0y\r\nz\x13", 7);
    QVERIFY(board.write(in));
    QTRY_COMPARE_WITH_TIMEOUT(lastCount, 7, 5000);
    // Old content shows that ReadStr replaces the string instead of appending to it.
    std::string got = "old";
    QCOMPARE(port.ReadStr(got, 2), 2);
    QCOMPARE(Bytes(got), Bytes(in.substr(0, 2)));
    // Two of the seven bytes are gone, so asking for 100 gives the remaining 5 rather than waiting
    // for more. The next read finds nothing, returns 0 and empties the string.
    QCOMPARE(port.ReadStr(got, 100), 5);
    QCOMPARE(Bytes(got), Bytes(in.substr(2)));
    QCOMPARE(port.ReadStr(got, 100), 0);
    QVERIFY(got.empty());

    // Opening again changes nothing.
    port.Open();
    QCOMPARE(port.WriteStr("ok"), 2);
    QCOMPARE(Bytes(board.readExactly(2)), QByteArray("ok"));
}

// "$PTY" stands for the slave's path, which is known only once the test has made its board. An
// empty heldBy means that nobody holds the device.
void ComPortTest::openFailures_data() {
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<QByteArray>("heldBy");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("osError");

    const QString open = "Unable to open com port";
    QTest::newRow("missing device") << QByteArray("/dev/tolvane-missing") << QByteArray() << int(sbOneStopBit)
                                    << open << int(ceOpen) << ENOENT;
    QTest::newRow("empty name") << QByteArray() << QByteArray() << int(sbOneStopBit) << open << int(ceOpen)
                                << ENOENT;
    // A name with a slash that is no absolute path resolves to an empty device path, so it fails
    // just as the empty name does.
    QTest::newRow("name leaving the folder")
        << QByteArray("../COM7") << QByteArray() << int(sbOneStopBit) << open << int(ceOpen) << ENOENT;
    // /dev/null can be opened, so this row gets past the open itself and fails when the device
    // turns out not to be a terminal.
    QTest::newRow("not a tty") << QByteArray("/dev/null") << QByteArray() << int(sbOneStopBit) << open
                               << int(ceOpen) << ENOTTY;
    QTest::newRow("held by another port") << QByteArray("$PTY") << QByteArray("$PTY") << int(sbOneStopBit)
                                          << open << int(ceOpen) << BusyError();
    // The hold belongs to the device and not to the name, so a link and the real path must
    // collide, whichever of them came first.
    QTest::newRow("held through the folder link") << QByteArray("$PTY") << QByteArray("COM7")
                                                  << int(sbOneStopBit) << open << int(ceOpen) << BusyError();
    QTest::newRow("held, opened through the folder link")
        << QByteArray("COM7") << QByteArray("$PTY") << int(sbOneStopBit) << open << int(ceOpen)
        << BusyError();
    // termios knows one or two stop bits only. The device itself opens, so the error has the text
    // and code of the settings step.
    QTest::newRow("1.5 stop bits") << QByteArray("$PTY") << QByteArray() << int(sbOne5StopBits)
                                   << "SetCommState function failed" << int(ceSetCommState) << EINVAL;
}

void ComPortTest::openFailures() {
    QFETCH(QByteArray, port);
    QFETCH(QByteArray, heldBy);
    QFETCH(int, stopBits);
    QFETCH(QString, text);
    QFETCH(int, code);
    QFETCH(int, osError);

    PtyBoard board;
    Link("COM7", board.slavePath());
    const auto name = [&](const QByteArray& given) {
        return given == "$PTY" ? board.slavePath() : given.toStdString();
    };
    // Kept behind a pointer so that the hold can be ended in the middle of the test. Without
    // heldBy it exists but is never opened.
    auto holder = std::make_unique<TComPort>(nullptr);
    if (!heldBy.isEmpty()) {
        holder->Port = name(heldBy);
        holder->Open();
    }

    TComPort second(nullptr);
    second.Port = name(port);
    // Stands outside Raised, because on a closed port the value is merely stored; even 1.5 stop
    // bits must not be refused before Open.
    second.SetStopBits(static_cast<TStopBits>(stopBits));
    const std::optional<EComPort> error = Raised([&] { second.Open(); });
    QVERIFY(error.has_value());
    // The number in the text is the plain errno. A missing device, for example, gives "Unable to
    // open com port (win error code: 2)".
    QCOMPARE(QString::fromStdString(error->Message()),
             QString("%1 (win error code: %2)").arg(text).arg(osError));
    QCOMPARE(error->Code(), code);
    QCOMPARE(error->OsError(), osError);
    QVERIFY(!second.Connected());
    // The holder keeps its exclusive hold, and a failed open leaves the device free.
    QCOMPARE(board.exclusive(), !heldBy.isEmpty());
    holder.reset();
    QVERIFY(!board.exclusive());
    // A third port opening the same device shows that neither the failed open nor the destroyed
    // holder left a lock or an exclusive mark behind.
    TComPort after(nullptr);
    after.Port = board.slavePath();
    after.Open();
    QVERIFY(after.Connected());
}

// Content is what the lock file holds before the port opens. An empty value means there is no file
// at all, while "$EMPTY" means a file with nothing in it and "$DEAD" the number of a process that
// has ended.
void ComPortTest::lockFile_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("opens");
    QTest::newRow("none") << QByteArray() << true;
    // Process 1 lives as long as the system does.
    QTest::newRow("live process") << QByteArray("         1\n") << false;
    // Only the leading number counts; the program and user names after it must not make the lock
    // look stale.
    QTest::newRow("live process, with more text") << QByteArray("1 minicom root\n") << false;
    QTest::newRow("dead process") << QByteArray("$DEAD") << true;
    // An empty lock file may belong to a program that has created it but not yet written its
    // number, so the port has to treat it as held.
    QTest::newRow("being written") << QByteArray("$EMPTY") << false;
}

void ComPortTest::lockFile() {
    QFETCH(QByteArray, content);
    QFETCH(bool, opens);
    struct stat folder {};
    // Without a folder to write to there can be no lock files, so the test is skipped rather than
    // failed.
    if (::stat(DeviceLock::kLockFolder, &folder) != 0 || !S_ISDIR(folder.st_mode) ||
        ::access(DeviceLock::kLockFolder, W_OK) != 0)
        QSKIP("no writable /run/lock here");

    PtyBoard board;
    Link("COM7", board.slavePath());
    // Taking off "/dev/" and turning the slash into an underscore gives the name: "/dev/pts/9"
    // becomes "pts/9", then "pts_9", and the file is /run/lock/LCK..pts_9.
    const std::string lockFile = "/run/lock/LCK.." + board.slavePath().substr(5).replace(3, 1, "_");
    QCOMPARE(DeviceLock::LockFilePath(board.slavePath()), lockFile);
    // A lock of process 1 left behind would hold this pty number for good.
    const auto removeLock = qScopeGuard([&] { ::unlink(lockFile.c_str()); });
    // "(none)" sets a missing file apart from an empty one, which reads as an empty array.
    const auto read = [&] {
        QFile file(QString::fromStdString(lockFile));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    };
    if (content == "$DEAD") {
        // The child ends at once and is reaped by waitpid. Without the reaping it would stay a
        // zombie, and its number would still count as a process in use.
        const pid_t gone = ::fork();
        if (gone == 0) ::_exit(0);
        ::waitpid(gone, nullptr, 0);
        content = QByteArray::number(gone) + "\n";
    }
    if (!content.isEmpty()) {
        QFile file(QString::fromStdString(lockFile));
        // NewOnly makes the open fail if the file already exists, so a lock that some other
        // program holds is not overwritten.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        if (content != "$EMPTY") file.write(content);
    }
    // Kept so that a refused open can be shown to leave the other program's lock exactly as it
    // was.
    const QByteArray before = read();

    TComPort port(nullptr);
    port.Port = "COM7";
    const std::optional<EComPort> error = Raised([&] { port.Open(); });
    if (!opens) {
        QVERIFY(error.has_value());
        QCOMPARE(error->OsError(), EBUSY);
        QVERIFY(!port.Connected());
        QCOMPARE(read(), before);
        QVERIFY(!board.exclusive());
        return;
    }
    QVERIFY(!error.has_value());
    // The port replaces a stale lock with its own. The number is padded on the left to ten
    // columns, so process 1234 gives six spaces, "1234" and a newline.
    QCOMPARE(read(), QString("%1\n").arg(::getpid(), 10).toLatin1());
    port.Close();
    QCOMPARE(read(), QByteArray("(none)"));
}

// What matters is who else has the device open. A process holding just the slave is a rival for
// the incoming bytes, while one that also holds the master belongs to the board and must not block
// the port.
void ComPortTest::deviceOpenElsewhere_data() {
    QTest::addColumn<bool>("withMaster");
    QTest::newRow("another program reads the line") << false;
    QTest::newRow("the board itself keeps a slave open") << true;
}

void ComPortTest::deviceOpenElsewhere() {
    QFETCH(bool, withMaster);
    PtyBoard board;
    Link("COM7", board.slavePath());
    QProcess other;
    pid_t child = -1;
    if (withMaster) {
        // Holds what this process holds: the master and a slave descriptor.
        child = ::fork();
        // The forked child inherits the board's descriptors and only has to stay alive, so it
        // sleeps until it is killed.
        if (child == 0) {
            ::pause();
            ::_exit(0);
        }
    } else {
        // A terminal program: the slave alone, read without pause.
        other.start("cat", {QString::fromStdString(board.slavePath())});
        // A started process has not necessarily opened the device yet. Seeing "ready" come back
        // proves that cat is reading the line before the port tries to open it.
        QVERIFY(other.waitForStarted());
        QVERIFY(board.write("ready"));
        QByteArray seen;
        // The output may come in pieces, so each try adds to what was seen before.
        QTRY_VERIFY((seen += other.readAllStandardOutput()) == "ready");
    }

    TComPort port(nullptr);
    port.Port = "COM7";
    const std::optional<EComPort> error = Raised([&] { port.Open(); });
    // The child is ended before the first check, because a failing check returns at once and would
    // leave it paused for good.
    if (withMaster) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        QVERIFY(!error.has_value());
        QVERIFY(port.Connected());
        return;
    }
    QVERIFY(error.has_value());
    // 16 is EBUSY. It is expected for root as well, unlike in the rows that use BusyError.
    QCOMPARE(error->Message(), std::string("Unable to open com port (win error code: 16)"));
    QVERIFY(!port.Connected());
    // Nothing was taken from the program that has the line.
    const std::string frames = "#!1\r#!2\r#!3\r#!4\r#!5\r";
    // The five frames must all reach cat. Had the refused open kept a descriptor and read from it,
    // some of them would be missing.
    QVERIFY(board.write(frames));
    QByteArray got;
    QTRY_VERIFY((got += other.readAllStandardOutput()).size() >= qsizetype(frames.size()));
    QCOMPARE(got, Bytes(frames));
    other.kill();
    // Waiting for the end makes sure that cat's descriptor is closed before the same port object
    // tries again.
    QVERIFY(other.waitForFinished());
    port.Open();
    QVERIFY(port.Connected());
}

void ComPortTest::closedPortAndEmptyWrite() {
    PtyBoard board;
    TComPort port(nullptr);
    port.Port = board.slavePath();
    // Closing a port that was never opened does nothing and raises nothing.
    port.Close();

    // An empty write returns 0 before the port's state matters, so it succeeds even while closed.
    // One byte is enough to raise the error, where 9 is EBADF.
    QCOMPARE(port.WriteStr(""), 0);
    const std::optional<EComPort> write = Raised([&] { port.WriteStr("x"); });
    QVERIFY(write.has_value());
    QCOMPARE(write->Message(), std::string("WriteFile function failed (win error code: 9)"));
    QCOMPARE(write->Code(), int(ceWriteFile));
    std::string data;
    const std::optional<EComPort> read = Raised([&] { port.ReadStr(data, 10); });
    QVERIFY(read.has_value());
    QCOMPARE(read->Message(), std::string("ReadFile function failed (win error code: 9)"));
    QCOMPARE(read->Code(), int(ceReadFile));

    port.Open();
    QCOMPARE(port.WriteStr(""), 0);
    QCOMPARE(port.WriteStr("z"), 1);
    // Just the "z" arrives: neither the empty writes nor the "x" refused earlier was kept for
    // later.
    QCOMPARE(Bytes(board.readAvailable()), QByteArray("z"));
}

// Nobody reads from the board, so a write larger than the pty can hold has to end through the
// time-out.
void ComPortTest::writeTimeOutReturnsShortCount() {
    PtyBoard board;
    TComPort port(nullptr);
    port.Port = board.slavePath();
    port.Timeouts.WriteTotalConstant = 200;
    // With a multiplier of 0 the limit is the constant alone and does not grow with the length of
    // the data.
    port.Timeouts.WriteTotalMultiplier = 0;
    port.Open();

    std::string data(1 << 20, '\0');
    // The second term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte
    // 256 is 1792 + 1, which is 1 after the cut to a char. A lost or doubled block therefore shows
    // up.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    const int taken = port.WriteStr(data);
    QVERIFY2(taken > 0 && taken < static_cast<int>(data.size()), qPrintable(QString::number(taken)));
    // The count is the truth: exactly those bytes went out, in order.
    QCOMPARE(Bytes(board.readExactly(static_cast<size_t>(taken))),
             Bytes(data.substr(0, static_cast<size_t>(taken))));
}

void ComPortTest::bigWriteWaitsForSlowReader() {
    PtyBoard board;
    TComPort port(nullptr);
    port.Port = board.slavePath();
    // Far beyond what the transfer needs; a port that gives up early returns a short count.
    port.Timeouts.WriteTotalConstant = 30000;
    port.Timeouts.WriteTotalMultiplier = 0;
    port.Open();

    // 256 KiB is more than the pty takes at once, so WriteStr has to wait for room many times
    // over.
    std::string data(256 * 1024, '\0');
    // A period of 253 does not fit the usual block sizes. Byte 4096 holds 48 and not 0, so a
    // dropped 4 KiB block changes what follows.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
    std::string received;
    // WriteStr blocks this thread until all is taken, so the reading has to happen on another one.
    // Its pause lets the pty fill up first.
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        received = board.readExactly(data.size(), std::chrono::milliseconds(60000));
    });
    const int taken = port.WriteStr(data);
    // The join comes before `received` is looked at, since the reader thread writes to it until
    // then.
    reader.join();
    QCOMPARE(taken, static_cast<int>(data.size()));
    QVERIFY(received == data);
}

// The last three columns hold what termios should show: the speed constant and the control and
// input flags expected on top of the basic raw setting.
void ComPortTest::lineSettingsReachDevice_data() {
    QTest::addColumn<int>("baudRate");
    QTest::addColumn<int>("customRate");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("flow");
    QTest::addColumn<bool>("afterOpen");
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("cflags");
    QTest::addColumn<int>("iflags");

    // What cfgetospeed() shows for a rate set through BOTHER.
    constexpr int kOtherRate = 0010000;
    // Each setting is tried twice, because applying it before opening and changing an open port
    // are separate demands on TComPort.
    for (const bool afterOpen : {false, true}) {
        const char* when = afterOpen ? " set while open" : " set before opening";
        QTest::addRow("9600 1 stop no flow%s", when)
            << int(br9600) << 0 << int(sbOneStopBit) << int(fcNone) << afterOpen << int(B9600) << 0 << 0;
        QTest::addRow("19200 2 stop hardware%s", when)
            << int(br19200) << 0 << int(sbTwoStopBits) << int(fcHardware) << afterOpen << int(B19200)
            << int(CSTOPB | CRTSCTS) << 0;
        QTest::addRow("115200 software%s", when) << int(br115200) << 0 << int(sbOneStopBit) << int(fcSoftware)
                                                 << afterOpen << int(B115200) << 0 << int(IXON | IXOFF);
        // A custom rate that has its own termios constant is expected as that constant. 250000 has
        // none, and neither has 56000 although TBaudRate names it, so those rows expect
        // kOtherRate.
        QTest::addRow("custom 4800%s", when)
            << int(brCustom) << 4800 << int(sbOneStopBit) << int(fcNone) << afterOpen << int(B4800) << 0 << 0;
        QTest::addRow("56000%s", when)
            << int(br56000) << 0 << int(sbOneStopBit) << int(fcNone) << afterOpen << kOtherRate << 0 << 0;
        QTest::addRow("custom 250000%s", when) << int(brCustom) << 250000 << int(sbOneStopBit) << int(fcNone)
                                               << afterOpen << kOtherRate << 0 << 0;
    }
}

void ComPortTest::lineSettingsReachDevice() {
    QFETCH(int, baudRate);
    QFETCH(int, customRate);
    QFETCH(int, stopBits);
    QFETCH(int, flow);
    QFETCH(bool, afterOpen);
    QFETCH(int, speed);
    QFETCH(int, cflags);
    QFETCH(int, iflags);

    PtyBoard board;
    TComPort port(nullptr);
    port.Port = board.slavePath();
    port.CustomBaudRate = customRate;
    const TComSettings wanted{board.slavePath(),
                              static_cast<TBaudRate>(baudRate),
                              dbEight,
                              static_cast<TStopBits>(stopBits),
                              prNone,
                              static_cast<TFlowControl>(flow)};
    if (afterOpen) {
        // Opening with software flow control and two stop bits first means that ApplySettings must
        // clear old flags as well as set new ones. Rows that expect neither would otherwise pass
        // without proving that.
        port.FlowControl.SetFlowControl(fcSoftware);
        port.SetStopBits(sbTwoStopBits);
        port.Open();
    }
    port.ApplySettings(wanted);
    // In the rows set while open this second Open has nothing to do; in the others it is the one
    // that hands the settings to the device.
    port.Open();
    QVERIFY(port.Connected());

    const termios line = board.lineSettings();
    QCOMPARE(int(::cfgetospeed(&line)), speed);
    // The mask leaves out the speed bits, so the comparison is exact for the rest. The 19200 row
    // expects CS8, CSTOPB and CRTSCTS, and PARENB must be off throughout.
    QCOMPARE(int(line.c_cflag & (CSIZE | CSTOPB | PARENB | CRTSCTS)), int(CS8) | cflags);
    QCOMPARE(int(line.c_cflag & (CLOCAL | CREAD)), int(CLOCAL | CREAD));
    QCOMPARE(int(line.c_iflag & (IXON | IXOFF)), iflags);
    QCOMPARE(int(line.c_lflag & (ICANON | ECHO | ISIG)), 0);
    QCOMPARE(int(line.c_oflag & OPOST), 0);
    // With both VMIN and VTIME at 0 a read returns at once with whatever is there, so reading an
    // idle line cannot block the caller.
    QCOMPARE(int(line.c_cc[VMIN]), 0);
    QCOMPARE(int(line.c_cc[VTIME]), 0);
    if (iflags) {
        // 17 and 19 are the usual XON and XOFF characters. They matter only when software flow
        // control is on.
        QCOMPARE(int(line.c_cc[VSTART]), 17);
        QCOMPARE(int(line.c_cc[VSTOP]), 19);
    }
    QCOMPARE(port.Settings().FlowControl, static_cast<TFlowControl>(flow));
}

void ComPortTest::refusedSettingWhileOpenKeepsPortOpen() {
    PtyBoard board;
    TComPort port(nullptr);
    port.Port = board.slavePath();
    port.Open();
    const std::optional<EComPort> error = Raised([&] { port.SetStopBits(sbOne5StopBits); });
    QVERIFY(error.has_value());
    // 22 is EINVAL. On an open port the setter applies the value at once, so it raises here and
    // not at the next Open.
    QCOMPARE(error->Message(), std::string("SetCommState function failed (win error code: 22)"));
    QVERIFY(port.Connected());
    QCOMPARE(port.WriteStr("still"), 5);
    QCOMPARE(Bytes(board.readExactly(5)), QByteArray("still"));
    // The refused value is what the port holds, so opening afresh refuses it too.
    port.Close();
    // The port object keeps the last value given to it, even one the device refused, and needs a
    // valid one before it can open again.
    QVERIFY(Raised([&] { port.Open(); }).has_value());
    QVERIFY(!port.Connected());
}

void ComPortTest::closeDropsQueuedBytesAndReleasesDevice() {
    PtyBoard board;
    auto port = std::make_unique<TComPort>(nullptr);
    port->Port = board.slavePath();
    int lastCount = 0;
    // The handler only notes the count, so the five bytes are still unread when the port closes.
    port->OnRxChar = [&](TObject*, int count) { lastCount = count; };
    port->Open();
    QVERIFY(board.write("stale"));
    QTRY_COMPARE_WITH_TIMEOUT(lastCount, 5, 5000);
    port->Close();
    QVERIFY(!port->Connected());
    port->Close();

    TComPort other(nullptr);
    other.Port = board.slavePath();
    other.Open();
    std::string data;
    // A pty can keep unread input for whoever opens it next. Reading 0 bytes here shows that
    // closing or opening has thrown it away.
    QCOMPARE(other.ReadStr(data, 100), 0);

    // Destroying an open port lets the device go as well.
    port.reset();
    other.Close();
    auto owner = std::make_unique<TComponent>(nullptr);
    // The owner deletes the port together with itself, so the raw pointer must not be deleted here
    // and is dead after owner.reset().
    auto* owned = new TComPort(owner.get());
    owned->Port = board.slavePath();
    owned->Open();
    owner.reset();
    other.Open();
    QVERIFY(other.Connected());
}

void ComPortTest::rxCharCountsMatchBytesAndNeverNest() {
    PtyBoard board;
    TComPort port(nullptr);
    port.Port = board.slavePath();
    int depth = 0;
    int deepest = 0;
    std::vector<int> counts;
    std::vector<TObject*> senders;
    std::string received;
    double nestedCpu = 0;
    port.OnRxChar = [&](TObject* sender, int count) {
        // A nested call would raise the depth to 2 before the outer call gets to lower it, and
        // `deepest` would keep that mark.
        deepest = std::max(deepest, ++depth);
        counts.push_back(count);
        senders.push_back(sender);
        std::string chunk;
        port.ReadStr(chunk, count);
        received += chunk;
        // A handler that spins the event loop while more bytes arrive must not be entered again.
        if (counts.size() == 1) {
            // The first call writes five more bytes and then runs the event loop for 300 ms. They
            // wait unread all that time, which tempts the port both to call again and to spin.
            board.write(std::string("more\0", 5));
            const double cpuBefore = CpuMilliseconds();
            QTest::qWait(300);
            nestedCpu = CpuMilliseconds() - cpuBefore;
        }
        --depth;
    };
    port.Open();
    QVERIFY(board.write("hello"));
    // The second event must still come once the first handler has returned; bytes that arrived
    // during a call are put off, not forgotten.
    QTRY_COMPARE_WITH_TIMEOUT(Bytes(received), QByteArray("hellomore\0", 10), 5000);
    QCOMPARE(deepest, 1);
    // Ignoring the nested wake-ups must not mean spinning on them.
    QVERIFY2(nestedCpu < 100, qPrintable(QString("%1 ms CPU in 300 ms inside the handler").arg(nestedCpu)));
    // The number of events is left open, as the line may deliver in pieces. Only the sum is fixed:
    // 5 bytes of "hello" and 5 of "more" with its NUL.
    int total = 0;
    for (const int count : counts) {
        QVERIFY(count > 0);
        total += count;
    }
    QCOMPARE(total, 10);
    for (TObject* sender : senders) QCOMPARE(sender, static_cast<TObject*>(&port));
}

void ComPortTest::hangUpStopsEventsWithoutSpinning() {
    auto board = std::make_unique<PtyBoard>();
    TComPort port(nullptr);
    port.Port = board->slavePath();
    std::vector<int> counts;
    std::string received;
    port.OnRxChar = [&](TObject*, int count) {
        counts.push_back(count);
        std::string chunk;
        port.ReadStr(chunk, count);
        received += chunk;
    };
    port.Open();
    QVERIFY(board->write("x"));
    QTRY_COMPARE_WITH_TIMEOUT(received, std::string("x"), 5000);

    // Closing the master is the pty's form of a hang-up. From then on poll reports the slave as
    // ready for good, so a port that kept watching it would use a whole CPU.
    board->closeMaster();
    const double cpuBefore = CpuMilliseconds();
    QTest::qWait(500);
    const double cpu = CpuMilliseconds() - cpuBefore;
    QVERIFY2(cpu < 100, qPrintable(QString("%1 ms CPU in 500 ms after hang-up").arg(cpu)));
    // The single entry belongs to the "x". The hang-up itself must not show up as an event, not
    // even one with a count of 0.
    QCOMPARE(counts, std::vector<int>{1});

    // A hang-up stops the events but does not close the port. The loss shows in the next write,
    // where 5 is EIO, and Connected stays true until Close.
    QVERIFY(port.Connected());
    const std::optional<EComPort> error = Raised([&] { port.WriteStr("lost"); });
    QVERIFY(error.has_value());
    QCOMPARE(error->Message(), std::string("WriteFile function failed (win error code: 5)"));

    port.Close();
    QVERIFY(!port.Connected());
    // The same port object must work again on a new line. `received` still holds the "x", hence
    // "xok".
    board = std::make_unique<PtyBoard>();
    port.Port = board->slavePath();
    port.Open();
    QVERIFY(board->write("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(received, std::string("xok"), 5000);
    QCOMPARE(port.WriteStr("back"), 4);
    QCOMPARE(Bytes(board->readExactly(4)), QByteArray("back"));
}

// A pty hands over at most 4 KiB per read; one event's read takes all that waits, however many reads of
// the device that needs, and a read of nothing gives nothing.
void ComPortTest::oneReadTakesAllThatWaits() {
    PtyBoard board;
    TComPort port(nullptr);
    port.Port = board.slavePath();
    // While this is false the handler leaves everything in the line, so the burst can build up in
    // full before the first real read.
    bool reading = false;
    QList<QByteArray> chunks;
    port.OnRxChar = [&](TObject*, int) {
        if (!reading) return;
        // The span is only a view of bytes kept elsewhere, so the test copies them before the
        // handler returns.
        const std::span<char> chunk = port.ReadAvailable();
        chunks.append(QByteArray(chunk.data(), qsizetype(chunk.size())));
    };
    port.Open();
    // About what a pty holds with nobody reading.
    std::string burst;
    // At 4 KiB per read, 11000 bytes take at least three reads of the device, yet they must come
    // out as one chunk.
    for (int i = 0; burst.size() < 11000; ++i) burst += "#!" + std::to_string(i) + "\r";
    QVERIFY(board.write(burst));
    reading = true;
    QTRY_VERIFY_WITH_TIMEOUT(!chunks.isEmpty(), 5000);
    QCOMPARE(chunks.size(), 1);
    QCOMPARE(chunks[0], QByteArray::fromStdString(burst));
    // On an open port an empty line gives an empty span. On a closed one the same call raises, so
    // the two cases can be told apart.
    QCOMPARE(port.ReadAvailable().size(), size_t(0));
    port.Close();
    QVERIFY(Raised([&] { port.ReadAvailable(); }));
}

// A line that fills whole read bursts is drained by the port's reader thread, which retires when the line
// slows; its bytes reach the handler in order across the hand-over both ways, and a hang-up in the middle
// of a buffer ends the events once the bytes read before it are handed on.
void ComPortTest::fastLineKeepsOrderAcrossReaderThread_data() {
    QTest::addColumn<bool>("hangUp");
    QTest::newRow("fast, slow, fast again") << false;
    QTest::newRow("hang-up while fast") << true;
}

void ComPortTest::fastLineKeepsOrderAcrossReaderThread() {
    QFETCH(bool, hangUp);
    auto board = std::make_unique<PtyBoard>();
    TComPort port(nullptr);
    port.Port = board->slavePath();
    std::string received;
    // ReadAvailable gives more than kReadBurst at once only when the reader thread has been
    // collecting, so the largest chunk shows whether it took part.
    size_t largestChunk = 0;
    bool hungUp = false;
    port.OnRxChar = [&](TObject*, int) {
        const std::span<char> chunk = port.ReadAvailable();
        largestChunk = std::max(largestChunk, chunk.size());
        received.append(chunk.data(), chunk.size());
    };
    port.OnHangUp = [&](TObject*) { hungUp = true; };
    port.Open();

    std::string fast;
    // The rising numbers make each frame different, so a missing or repeated stretch can be
    // located.
    for (int i = 0; fast.size() < 8 * 1024 * 1024; ++i) fast += "#!" + std::to_string(i) + "\r";
    std::string slow;
    // Ten frames of 4 bytes and ninety of 5 make 490 bytes. Sent 5 at a time with 3 ms between
    // them, they keep the line slow for about 0.3 s, time for the reader thread to retire.
    for (int i = 0; i < 100; ++i) slow += "#?" + std::to_string(i) + "\r";
    std::string sent;
    bool written = true;
    // The pty holds far less than 8 MiB, so the writer would block unless this thread kept running
    // the event loop and draining the line.
    std::thread writer([&] {
        written = board->write(fast, std::chrono::seconds(20));
        if (hangUp) {
            board->closeMaster();
            return;
        }
        for (size_t at = 0; at < slow.size() && written; at += 5) {
            written = board->write(slow.substr(at, 5));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        written = written && board->write(fast, std::chrono::seconds(20));
    });
    const std::string all = hangUp ? fast : fast + slow + fast;
    if (hangUp)
        QTRY_VERIFY_WITH_TIMEOUT(hungUp, 30000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(received.size() >= all.size(), 30000);
    // `written` belongs to the writer thread until the join, so it is checked only afterwards.
    writer.join();
    QVERIFY(written);
    QVERIFY2(largestChunk > TComPort::kReadBurst, "the reader thread never took over");
    // A hang-up may drop what the pty still held; what came must be the line's bytes, in order.
    if (hangUp) {
        QVERIFY(received.size() > TComPort::kReadBurst);
        QVERIFY(received.size() <= all.size());
        // The kernel's hang-up flushes what the line still held, which may leave gaps near the end and
        // cut frames in two; what came must still be the line's bytes in order, none twice.
        const std::string fault = WhereNotInOrder(received, all, all.size() - 1024 * 1024);
        QVERIFY2(fault.empty(), fault.c_str());
        const double cpuBefore = CpuMilliseconds();
        QTest::qWait(300);
        QVERIFY(CpuMilliseconds() - cpuBefore < 60);
        // After the hang-up, with everything handed over, a read raises an error instead of
        // returning an empty span, so a caller cannot take a dead line for a quiet one.
        QVERIFY(Raised([&] { port.ReadAvailable(); }));
    } else {
        QCOMPARE(received.size(), all.size());
        // Compared with QVERIFY rather than QCOMPARE, after the sizes, for strings of more than 16
        // MiB.
        QVERIFY(received == all);
        QCOMPARE(port.WriteStr("back"), 4);
        QCOMPARE(Bytes(board->readExactly(4)), QByteArray("back"));
    }
    port.Close();
}

void ComPortTest::unreadBytesDoNotSpin_data() {
    QTest::addColumn<bool>("withHandler");
    QTest::newRow("handler reads nothing") << true;
    QTest::newRow("no handler") << false;
}

// Unread bytes keep the descriptor readable. The port has to stop watching it after telling the
// handler, or right away without one, or the event loop would wake without end.
void ComPortTest::unreadBytesDoNotSpin() {
    QFETCH(bool, withHandler);
    PtyBoard board;
    TComPort port(nullptr);
    port.Port = board.slavePath();
    int calls = 0;
    if (withHandler) port.OnRxChar = [&](TObject*, int) { ++calls; };
    port.Open();
    QVERIFY(board.write("unread"));
    if (withHandler) QTRY_VERIFY_WITH_TIMEOUT(calls > 0, 5000);

    const double cpuBefore = CpuMilliseconds();
    QTest::qWait(500);
    const double cpu = CpuMilliseconds() - cpuBefore;
    QVERIFY2(cpu < 100, qPrintable(QString("%1 ms CPU in 500 ms with bytes unread").arg(cpu)));

    // The bytes are still there for a handler that reads.
    std::string received;
    // No new byte arrives after this point, so setting the handler must itself be enough to bring
    // an event for the six bytes already waiting.
    port.OnRxChar = [&](TObject*, int count) {
        std::string chunk;
        port.ReadStr(chunk, count);
        received += chunk;
    };
    QTRY_COMPARE_WITH_TIMEOUT(received, std::string("unread"), 5000);
}

void ComPortTest::throwingHandlerStopsEventsOnly_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("port error") << 0;
    QTest::newRow("standard exception") << 1;
    QTest::newRow("anything else") << 2;
}

// An exception must not travel through the Qt event loop. The port has to catch whatever the
// handler throws, even an int, and then stop calling it while the line stays usable.
void ComPortTest::throwingHandlerStopsEventsOnly() {
    QFETCH(int, kind);
    PtyBoard board;
    TComPort port(nullptr);
    port.Port = board.slavePath();
    int calls = 0;
    std::string received;
    port.OnRxChar = [&](TObject*, int count) {
        ++calls;
        std::string chunk;
        port.ReadStr(chunk, count);
        received += chunk;
        // Only the first call throws. It reads its byte before that, so "a" is already in
        // `received`.
        if (calls > 1) return;
        if (kind == 0) throw EComPort(ceReadFile, "ReadFile function failed", EIO);
        if (kind == 1) throw std::runtime_error("broken handler");
        throw 42;
    };
    port.Open();
    QVERIFY(board.write("a"));
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 5000);
    QVERIFY(board.write("b"));
    QTest::qWait(300);
    // The "b" is waiting in the line, yet the count stays at 1: events remain off after the
    // exception.
    QCOMPARE(calls, 1);

    QVERIFY(port.Connected());
    QCOMPARE(port.WriteStr("ping"), 4);
    QCOMPARE(Bytes(board.readExactly(4)), QByteArray("ping"));

    // Opening afresh turns the events on again. The unread "b" goes with the Close, which is why
    // the result is "ac".
    port.Close();
    port.Open();
    QVERIFY(board.write("c"));
    QTRY_COMPARE_WITH_TIMEOUT(calls, 2, 5000);
    QCOMPARE(received, std::string("ac"));
}

void ComPortTest::handlerMayEndThePort_data() {
    QTest::addColumn<bool>("destroy");
    QTest::newRow("closes it") << false;
    QTest::newRow("destroys it") << true;
}

// The handler ends the port while the port is still in the middle of calling it, so after the call
// the port may no longer touch itself without checking.
void ComPortTest::handlerMayEndThePort() {
    QFETCH(bool, destroy);
    PtyBoard board;
    auto* port = new TComPort(nullptr);
    port->Port = board.slavePath();
    int calls = 0;
    port->OnRxChar = [&calls, &port, destroy](TObject*, int) {
        ++calls;
        if (destroy) {
            delete port;
            port = nullptr;
        } else {
            port->Close();
        }
    };
    port->Open();
    QVERIFY(board.write("x"));
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 5000);
    QVERIFY(board.write("y"));
    // Gives a late event the chance to show itself. With the port closed or gone, the "y" must not
    // lead to a second call.
    QTest::qWait(200);
    QCOMPARE(calls, 1);
    QCOMPARE(port == nullptr, destroy);
    // A port closed from its own handler keeps that handler and can be opened again. One that was
    // destroyed left a null pointer, so there is nothing to reopen or delete.
    if (port) {
        QVERIFY(!port->Connected());
        port->Open();
        QVERIFY(board.write("z"));
        QTRY_COMPARE_WITH_TIMEOUT(calls, 2, 5000);
        delete port;
    }
}

void ComPortTest::registryListsFolderAndKernelPorts() {
    // A lower-case name counts as a port, while the one with a leading dot must not be listed.
    for (const char* name : {"COM2", "COM10", "com3", ".COM4.new.77"}) Link(name, "/dev/null");
    const std::vector<std::string> kernel = KernelPortsOnThisMachine();
    // A folder entry named like a kernel port is still one port.
    if (!kernel.empty()) Link(kernel.front(), "/dev/null");

    const std::vector<std::string> names = PortRegistry::PortNames();
    std::vector<std::string> folderPorts;
    for (const std::string& name : names) {
        if (name == "COM2" || name == "COM10" || name == "com3") {
            folderPorts.push_back(name);
        } else {
            // Whatever did not come from the folder must be a port the kernel knows. The hidden
            // name would end up here and fail.
            QVERIFY2(std::find(kernel.begin(), kernel.end(), name) != kernel.end(), name.c_str());
        }
    }
    // The order is that of text and not of numbers: "COM10" stands before "COM2" because '1' sorts
    // before '2'.
    QCOMPARE(folderPorts, (std::vector<std::string>{"COM10", "COM2", "com3"}));
    // The first kernel name, if there is one, also has a link in the folder, so a plain joining of
    // both lists would count it twice.
    for (const std::string& name : kernel)
        QCOMPARE(std::count(names.begin(), names.end(), name), std::ptrdiff_t(1));
    for (size_t i = 1; i < names.size(); ++i)
        QVERIFY2(QString::fromStdString(names[i - 1])
                         .compare(QString::fromStdString(names[i]), Qt::CaseInsensitive) <= 0,
                 (names[i - 1] + " before " + names[i]).c_str());
}

// An osError of 0 means that no error is expected: a folder that does not exist yet just holds no
// ports. A path that cannot be a folder is reported instead.
void ComPortTest::registryErrors_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("osError");
    QTest::newRow("missing folder") << "missing/ports" << 0;
    QTest::newRow("folder is a file") << "file" << ENOTDIR;
    QTest::newRow("folder below a file") << "file/ports" << ENOTDIR;
    QTest::newRow("folder is a link loop") << "loop" << ELOOP;
}

void ComPortTest::registryErrors() {
    QFETCH(QString, folder);
    QFETCH(int, osError);
    QFile file(m_folder->filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The target is relative to the link's own folder, so the link points at itself and following
    // it ends in ELOOP.
    QVERIFY(::symlink("loop", m_folder->filePath("loop").toLocal8Bit().constData()) == 0);
    qputenv("TOLVANE_PORT_DIR", m_folder->filePath(folder).toLocal8Bit());

    std::vector<std::string> names;
    const std::optional<EComPort> error = Raised([&] { names = PortRegistry::PortNames(); });
    // With no folder to read, the kernel's ports are still listed, and nothing else may be.
    if (osError == 0) {
        QVERIFY(!error.has_value());
        const std::vector<std::string> kernel = KernelPortsOnThisMachine();
        for (const std::string& name : names)
            QVERIFY2(std::find(kernel.begin(), kernel.end(), name) != kernel.end(), name.c_str());
        return;
    }
    QVERIFY(error.has_value());
    QCOMPARE(QString::fromStdString(error->Message()),
             QString("Registry error (win error code: %1)").arg(osError));
    QCOMPARE(error->Code(), int(ceRegistry));
}

// The places are tried in the order of the rows: the program's own variable as it stands, then a
// folder below XDG_RUNTIME_DIR, and last one in /tmp that carries the user's number.
void ComPortTest::portFolderLocation_data() {
    QTest::addColumn<QByteArray>("portDir");
    QTest::addColumn<QByteArray>("runtimeDir");
    QTest::addColumn<QString>("expected");
    const QString fallback = QString("/tmp/tolvane-%1/ports").arg(::getuid());
    QTest::newRow("own variable first") << QByteArray("/x/ports") << QByteArray("/run/u") << "/x/ports";
    QTest::newRow("runtime folder") << QByteArray() << QByteArray("/run/u") << "/run/u/tolvane/ports";
    QTest::newRow("neither") << QByteArray() << QByteArray() << fallback;
}

void ComPortTest::portFolderLocation() {
    QFETCH(QByteArray, portDir);
    QFETCH(QByteArray, runtimeDir);
    QFETCH(QString, expected);
    // Empty counts as unset.
    qputenv("TOLVANE_PORT_DIR", portDir);
    qputenv("XDG_RUNTIME_DIR", runtimeDir);
    QCOMPARE(QString::fromStdString(PortRegistry::PortFolder()), expected);
}

// The folder in /tmp sits where every user can create names, so both levels must belong to the
// user and be writable by nobody else. Being readable does no harm, as the 0755 row shows, while
// the group's write bit in 0770 is enough to refuse.
void ComPortTest::fallbackFolderIsTrustedOnlyWhenPrivate_data() {
    QTest::addColumn<bool>("parentOwned");
    QTest::addColumn<int>("parentMode");
    QTest::addColumn<bool>("portsOwned");
    QTest::addColumn<int>("portsMode");
    QTest::addColumn<int>("osError");
    QTest::newRow("private") << true << 0700 << true << 0700 << 0;
    QTest::newRow("read by others") << true << 0755 << true << 0755 << 0;
    QTest::newRow("another user's, open to all") << false << 0777 << false << 0777 << EPERM;
    QTest::newRow("another user's parent") << false << 0755 << true << 0700 << EPERM;
    QTest::newRow("ports of another user") << true << 0700 << false << 0700 << EPERM;
    QTest::newRow("parent writable by others") << true << 0777 << true << 0700 << EPERM;
    QTest::newRow("ports writable by group") << true << 0700 << true << 0770 << EPERM;
}

// Runs as a user of its own in a child process, so that the fallback folder is a fresh one; root is
// needed to become that user and to give the folders away.
void ComPortTest::fallbackFolderIsTrustedOnlyWhenPrivate() {
    QFETCH(bool, parentOwned);
    QFETCH(int, parentMode);
    QFETCH(bool, portsOwned);
    QFETCH(int, portsMode);
    QFETCH(int, osError);
    if (::geteuid() != 0) QSKIP("needs root to act as another user");

    // The number lies between 200000 and 299999 and depends on the process, so that test runs side
    // by side rarely meet. Process 1234567, for example, acts as user 234567.
    const uid_t user = 200000 + static_cast<uid_t>(::getpid() % 100000);
    const uid_t stranger = 65534;
    const std::string parent = "/tmp/tolvane-" + std::to_string(user);
    const std::string ports = parent + "/ports";
    const auto removeAll = [&] {
        ::unlink((ports + "/COM5").c_str());
        ::rmdir(ports.c_str());
        ::rmdir(parent.c_str());
    };
    // Clears what a broken run with the same number may have left, since mkdir fails on an
    // existing folder.
    removeAll();
    QCOMPARE(::mkdir(parent.c_str(), 0700), 0);
    QCOMPARE(::mkdir(ports.c_str(), 0700), 0);
    QCOMPARE(::symlink("/dev/planted", (ports + "/COM5").c_str()), 0);
    // lchown changes the link itself; chown would follow it to a target that does not exist.
    QCOMPARE(::lchown((ports + "/COM5").c_str(), portsOwned ? user : stranger, 0), 0);
    QCOMPARE(::chown(ports.c_str(), portsOwned ? user : stranger, 0), 0);
    // The mode is set by chmod because the one given to mkdir is cut by the umask, which would
    // take the write bits out of 0777 or 0770.
    QCOMPARE(::chmod(ports.c_str(), mode_t(portsMode)), 0);
    QCOMPARE(::chown(parent.c_str(), parentOwned ? user : stranger, 0), 0);
    QCOMPARE(::chmod(parent.c_str(), mode_t(parentMode)), 0);

    int pipeFds[2];
    QCOMPARE(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    // The child reports through the pipe and leaves by _exit, so it never returns into Qt Test.
    // With both variables unset, PortRegistry has only the folder in /tmp left.
    if (child == 0) {
        ::close(pipeFds[0]);
        ::unsetenv("TOLVANE_PORT_DIR");
        ::unsetenv("XDG_RUNTIME_DIR");
        std::string report;
        // The group has to change first: once the user is no longer root, setgid would be refused.
        if (::setgid(stranger) != 0 || ::setuid(user) != 0) {
            report = "setuid failed";
        } else {
            try {
                const std::vector<std::string> names = PortRegistry::PortNames();
                report = std::find(names.begin(), names.end(), "COM5") != names.end() ? "listed" : "unlisted";
            } catch (const EComPort& error) {
                report = error.Message();
            }
            // Listing raises an error for a refused folder, but resolving a name does not: it
            // passes the folder over and gives /dev/COM5. Both results go into one line, split by
            // a bar.
            report += "|" + PortRegistry::DevicePath("COM5");
        }
        [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    QByteArray report;
    char buffer[512];
    // Reads until the end of the pipe, which comes only because the parent has closed its own copy
    // of the write end.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    // Comes before the comparisons, since a failing one returns at once and would leave the
    // folders in /tmp.
    removeAll();

    if (osError == 0)
        QCOMPARE(QString(report), QString("listed|%1/COM5").arg(QString::fromStdString(ports)));
    else
        QCOMPARE(QString(report), QString("Registry error (win error code: %1)|/dev/COM5").arg(osError));
}

void ComPortTest::deviceResolution_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("absolute path") << QByteArray("/dev/pts/9") << "/dev/pts/9";
    QTest::newRow("folder link") << QByteArray("COM7") << "$FOLDER/COM7";
    // A link with a missing target still wins over /dev, so opening it reports the missing device
    // instead of trying another one of the same name.
    QTest::newRow("dangling folder link") << QByteArray("COM8") << "$FOLDER/COM8";
    QTest::newRow("kernel name") << QByteArray("ttyS7") << "/dev/ttyS7";
    QTest::newRow("empty") << QByteArray() << "";
    // A name is either an absolute path or a single component. Everything else resolves to an
    // empty path, which cannot be opened.
    QTest::newRow("relative path") << QByteArray("pts/3") << "";
    QTest::newRow("dot") << QByteArray(".") << "";
    QTest::newRow("dot dot") << QByteArray("..") << "";
    QTest::newRow("climbing out") << QByteArray("../../etc/passwd") << "";
    // The length of 6 keeps the NUL in the name. System calls stop at a NUL and would see "COM7",
    // a link that exists, so the name has to be refused as a whole.
    QTest::newRow("embedded NUL") << QByteArray("COM7\0x", 6) << "";
}

void ComPortTest::deviceResolution() {
    QFETCH(QByteArray, name);
    QFETCH(QString, expected);
    Link("COM7", "/dev/null");
    Link("COM8", "/dev/tolvane-missing");
    // The folder's path differs from test to test, so the table holds a mark that is filled in
    // here.
    expected.replace("$FOLDER", m_folder->path());
    QCOMPARE(QString::fromStdString(PortRegistry::DevicePath(name.toStdString())), expected);
}

// Sets up a QCoreApplication, which gives the tests their event loop without needing a display.
// The moc file is included below because the class with Q_OBJECT is defined in this source and not
// in a header.
QTEST_GUILESS_MAIN(ComPortTest)
#include "ComPortTest.moc"
