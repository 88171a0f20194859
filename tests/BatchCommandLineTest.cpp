/*
 * Drives the console program as a child process and judges it from outside: exit status, both
 * output streams, the XML report and the recordings. initTestCase starts simulated boards as
 * processes of their own and fills a port folder, which TOLVANE_PORT_DIR points the console to;
 * these boards serve the tests until cleanupTestCase ends them. batch, recordingsByName,
 * namesCannotForgeOutput and timeout go through Batch, which returns once the console has ended.
 * boundedBatches and sigtermStopsEveryBoardWithinASecond start the console themselves, since they
 * have to count or signal processes while it runs. The port folder is shared, so a test that adds
 * a port there takes it out again or uses a folder of its own.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <memory>

#include "support/Ser2Net.h"

// tolvane-console --run on several simulated boards at once: the lines, the table, the one report and
// the exit status. When ser2net is installed, one real ser2net on 127.0.0.1 serves the third board of
// the rack and a rack of its own, NET-*, a connection per board: two simulated boards, a pty nobody
// answers on (NET-3), and beside them a link to a port nothing listens on (NET-4).
class BatchCommandLineTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_folder;
    QTemporaryDir m_hidden;  // boards only ser2net uses, not in the console's port list; the rack's plan
    std::vector<std::unique_ptr<QProcess>> m_boards;
    Ser2Net m_server;
    // The address RACK3-3 links to when ser2net serves it. Empty otherwise, and batch() then
    // leaves out its check of the address property.
    QString m_address;
    QStringList m_rack;       // NET-1..4's addresses
    int m_silent = -1;        // the master of NET-3's pty, held open and never read or written
    std::vector<int> m_ptys;  // masters of ptys that nobody answers on, held open until the end

    // A pty nobody answers on; its device.
    QString Pty() {
        // O_CLOEXEC keeps the master out of the boards and consoles started later; a copy
        // inherited by one of them would hold the pty open after the test closes its own. O_NOCTTY
        // keeps the pty from becoming the test's controlling terminal.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return {};
        // Closing the last master hangs up the pty, so the descriptor has to outlive the console
        // that opens the device.
        m_ptys.push_back(master);
        // ptsname answers in a static buffer that its next call overwrites, so the name is copied
        // into a QString at once.
        return QString::fromLocal8Bit(::ptsname(master));
    }
    // A port named `name` in `folder`, any bytes in the name.
    static bool Link(const QString& folder, const QByteArray& name, const QString& device) {
        // The folder and the device are encoded as file names, but the name goes in as raw bytes,
        // so a line feed or an escape character reaches the file system unchanged.
        return ::symlink(QFile::encodeName(device).constData(),
                         (QFile::encodeName(folder) + "/" + name).constData()) == 0;
    }
    // Writes a plan into the hidden folder, where it cannot turn up as a port, and returns its
    // path, or an empty string if it could not be written whole. A plan of the same name is
    // overwritten. The base name matters: the console's output calls the plan by it, as in "waits:
    // 1 cases" for waits.plan.
    QString Plan(const QString& name, const QByteArray& text) {
        const QString path = m_hidden.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) return {};
        return path;
    }

    // The arguments as the kernel keeps them, separated by NUL bytes. Empty as well when the
    // process has gone in the meantime.
    static QByteArray CommandLineOf(const QString& pid) {
        QFile file("/proc/" + pid + "/cmdline");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // How many boards' consoles `parent` has now.
    static int Children(qint64 parent) {
        // LeakSanitizer's tracer at exit is a clone of the parent, its command line the parent's: no board;
        // nor one that has ended (a zombie's command line is empty).
        const QByteArray own = CommandLineOf(QString::number(parent));
        int count = 0;
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
            QFile stat("/proc/" + entry + "/stat");
            // Skips entries that are no process, such as "self" or "..", and a process that ended
            // between the listing and this open.
            if (!entry[0].isDigit() || !stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray line = stat.readAll();
            // pid (comm) state ppid ...: the name may hold anything, up to the last ')'.
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            // With the name cut off, "812 (a b) S 700 ..." leaves "S 700 ...", so fields[0] is the
            // state and fields[1] the parent, 700.
            if (fields.size() > 1 && fields[1].toLongLong() == parent) {
                const QByteArray command = CommandLineOf(entry);
                if (!command.isEmpty() && command != own) ++count;
            }
        }
        return count;
    }

    // Starts a simulated board that offers its port as `name` in `folder`. Its first whole line of
    // output is taken as the sign that it is up; initTestCase reads the link of that name
    // afterwards, so returning earlier could find no link yet.
    bool StartBoard(const QString& folder, const QString& name) {
        auto board = std::make_unique<QProcess>();
        board->start(TOLVANE_BOARD_SIM_PATH, {"--port-dir", folder, "--name", name});
        if (!board->waitForStarted()) return false;
        QDeadlineTimer end(10000);
        while (!board->canReadLine() && !end.hasExpired()) board->waitForReadyRead(100);
        // Destroying a QProcess kills its program, so the board has to move into the member to
        // outlive this call.
        m_boards.push_back(std::move(board));
        return m_boards.back()->state() == QProcess::Running;
    }

    // What a finished console left behind. exitCode stays -1, with both texts empty, when the
    // console did not start, crashed or ran over the time limit; no row expects -1, so those cases
    // fail the comparison.
    struct Run {
        int exitCode = -1;
        QString out;
        QString err;
    };
    Run Batch(const QStringList& arguments, const QString& portFolder = {}) {
        QProcess console;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A platform plugin chosen for the test's own environment must not carry over to the
        // console.
        environment.remove("QT_QPA_PLATFORM");
        // Tests use the shared folder unless they pass their own, which keeps odd port names out
        // of the wildcards of the others.
        environment.insert("TOLVANE_PORT_DIR", portFolder.isEmpty() ? m_folder.path() : portFolder);
        console.setProcessEnvironment(environment);
        console.start(TOLVANE_CONSOLE_PATH, arguments);
        Run run;
        // The exit code means something only after a normal exit, so the status is looked at
        // first. On the early return the QProcess goes out of scope and kills a console that is
        // still running.
        if (!console.waitForFinished(30000) || console.exitStatus() != QProcess::NormalExit) return run;
        run.exitCode = console.exitCode();
        run.out = console.readAllStandardOutput();
        run.err = console.readAllStandardError();
        return run;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_folder.isValid() && m_hidden.isValid());
        QVERIFY(StartBoard(m_folder.path(), "RACK3-1"));
        QVERIFY(StartBoard(m_folder.path(), "RACK3-2"));
        // Without ser2net the third board is a plain pty like the other two, so the RACK3-* rows
        // hold either way. m_address and m_rack stay empty, which switches off the checks that
        // need the network.
        if (!Ser2Net::Installed()) {
            QVERIFY(StartBoard(m_folder.path(), "RACK3-3"));
            return;
        }
        // These boards live in the hidden folder because the console is to reach them through
        // ser2net alone, and because NET-1 and NET-2 are also the names of the links made below in
        // the shared folder.
        QVERIFY(StartBoard(m_hidden.path(), "BEHIND"));
        QVERIFY(StartBoard(m_hidden.path(), "NET-1"));
        QVERIFY(StartBoard(m_hidden.path(), "NET-2"));
        // ser2net opens the other end, so connecting to NET-3 works, but whatever the console
        // sends gets no reply and its cases fail instead of ending in an open error.
        m_silent = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(m_silent >= 0 && ::grantpt(m_silent) == 0 && ::unlockpt(m_silent) == 0);
        // A simulated board's port is a symlink to its pty; ser2net is given the device behind it.
        const auto device = [this](const char* name) {
            return QFileInfo(m_hidden.filePath(name)).symLinkTarget().toStdString();
        };
        // Distinct, and the last one left without a listener.
        std::vector<uint16_t> ports;
        // Five ports: ports[0] for RACK3-3, ports[1] to ports[3] for NET-1 to NET-3, and ports[4]
        // for NET-4. An answer of 0 or one already taken is dropped and asked for again.
        while (ports.size() < 5)
            if (const uint16_t port = Ser2Net::FreePort();
                port != 0 && std::find(ports.begin(), ports.end(), port) == ports.end())
                ports.push_back(port);
        // ports[4] is left out on purpose, so that a connection to NET-4 is refused.
        QVERIFY(m_server.Start({{device("BEHIND"), {"tcp", ports[0], ""}},
                                {device("NET-1"), {"tcp", ports[1], ""}},
                                {device("NET-2"), {"tcp", ports[2], ""}},
                                {::ptsname(m_silent), {"tcp", ports[3], ""}}}));
        m_address = QString("socket://127.0.0.1:%1").arg(ports[0]);
        QVERIFY(QFile::link(m_address, m_folder.filePath("RACK3-3")));
        for (int n = 1; n <= 4; ++n) {
            // Not QFile::link: the target is an address, which must stay as written.
            const QString link = m_folder.filePath(QString("NET-%1").arg(n));
            // The index is the board's number, as ports[0] belongs to RACK3-3: NET-1 gets
            // ports[1]. m_rack has no such offset, so NET-1 is m_rack[0].
            const QString target = QString("socket://127.0.0.1:%1").arg(ports[static_cast<size_t>(n)]);
            QVERIFY(::symlink(qPrintable(target), qPrintable(link)) == 0);
            m_rack << target;
        }
        // Two cases, hence the counts of 2 in the NET-* row, and "rack" in its output is this
        // file's base name. It is written only in the ser2net setup, like the row that uses it.
        QFile plan(m_hidden.filePath("rack.plan"));
        QVERIFY(plan.open(QIODevice::WriteOnly));
        plan.write(
            "case outputs\npress DOL02021\nexpect \"#DOL 0202=1 OK\" within 500ms\n"
            "case values\npress AIS\nexpect 1 values in 400..3700 within 500ms\n");
    }
    void cleanupTestCase() {
        for (auto& board : m_boards) {
            // terminate asks the board to end, and the wait reaps it before its QProcess is
            // destroyed.
            board->terminate();
            board->waitForFinished();
        }
        // Still -1 when ser2net is not installed, as the pty is opened only in that setup.
        if (m_silent >= 0) ::close(m_silent);
        for (const int master : m_ptys) ::close(master);
    }

    // `out` and `report` hold fragments that have to appear, cut off before the times, which
    // differ from run to run. An empty `report` means that no report file may exist. The rows pin
    // the exit status: 0 when every case passed, 1 when cases failed, 2 when a board could not be
    // opened or no port matched.
    void batch_data() {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QStringList>("boards");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("out");
        QTest::addColumn<QStringList>("report");
        const QString examples = TOLVANE_EXAMPLES_DIR;
        // Fifteen tests are the plan's five cases on each of three boards. With two jobs the third
        // board has to wait for a turn, yet it appears in the same table and report.
        QTest::newRow("a rack by wildcard, two at a time")
            << examples + "/board-sim.plan" << QStringList{"--port", "RACK3-*", "--jobs", "2"} << 0
            << QStringList{"RACK3-1  PASS  outputs  (", "RACK3-3  board-sim: 5 cases, 5 passed, 0 failed (",
                           "board    passed  failed       time", "\nRACK3-2       5       0 "}
            << QStringList{"<testsuites tests=\"15\" failures=\"0\" errors=\"0\"",
                           "<testsuite name=\"RACK3-1\" tests=\"5\" failures=\"0\" errors=\"0\"",
                           "<testsuite name=\"RACK3-2\"", "<testsuite name=\"RACK3-3\"",
                           "<testcase name=\"servo sweep\" classname=\"board-sim\""};
        // A port that cannot be opened becomes a suite of one test with one error, while its table
        // row shows 0 passed and 0 failed. The other board still runs its whole plan.
        QTest::newRow("a board that is not there")
            << examples + "/board-sim.plan" << QStringList{"--port", "NOPE", "--port", "RACK3-1"} << 2
            << QStringList{"NOPE  ERROR  cannot open port NOPE: ", "RACK3-1  board-sim: 5 cases, 5 passed",
                           "\nNOPE          0       0 "}
            << QStringList{"<testsuite name=\"NOPE\" tests=\"1\" failures=\"0\" errors=\"1\"",
                           "<error message=\"cannot open port NOPE: ",
                           "<testsuite name=\"RACK3-1\" tests=\"5\" failures=\"0\" errors=\"0\""};
        // Each board passes one case and fails two, so three boards make 9 tests and 6 failures.
        QTest::newRow("a failing plan")
            << examples + "/shows-a-failure.plan" << QStringList{"--port", "RACK3-?"} << 1
            << QStringList{"RACK3-2  FAIL  a reply that never comes", "\nRACK3-3       1       2 "}
            << QStringList{"<testsuites tests=\"9\" failures=\"6\" errors=\"0\""};
        // Nothing runs, so there is no table to look for and no report may be written.
        QTest::newRow("a wildcard that matches no port")
            << examples + "/board-sim.plan" << QStringList{"--port", "RACK9-*"} << 2 << QStringList{}
            << QStringList{};
        if (m_rack.isEmpty()) return;
        const auto address = [this](int n) {
            return "<property name=\"address\" value=\"" + m_rack[n - 1] + "\"/>";
        };
        // The totals add up over the suites: 2 + 2 + 2 cases and one open error make 7 tests, with
        // NET-3's 2 failures and NET-4's 1 error. A run with both failures and an error ends with
        // status 2, not 1.
        QTest::newRow("a rack behind one ser2net: one board silent, one not served")
            << m_hidden.filePath("rack.plan") << QStringList{"--port", "NET-*"} << 2
            << QStringList{"NET-1  PASS  values  (",
                           "NET-2  rack: 2 cases, 2 passed, 0 failed (",
                           "NET-3  FAIL  outputs  ",
                           "NET-3  rack: 2 cases, 0 passed, 2 failed (",
                           "NET-4  ERROR  cannot open port NET-4: ",
                           "\nNET-1       2       0 ",
                           "\nNET-2       2       0 ",
                           "\nNET-3       0       2 ",
                           "\nNET-4       0       0 "}
            << QStringList{"<testsuites tests=\"7\" failures=\"2\" errors=\"1\"",
                           "<testsuite name=\"NET-1\" tests=\"2\" failures=\"0\" errors=\"0\"",
                           "<testsuite name=\"NET-2\" tests=\"2\" failures=\"0\" errors=\"0\"",
                           "<testsuite name=\"NET-3\" tests=\"2\" failures=\"2\" errors=\"0\"",
                           "<testsuite name=\"NET-4\" tests=\"1\" failures=\"0\" errors=\"1\"",
                           "<error message=\"cannot open port NET-4: ",
                           "connection refused",
                           address(1),
                           address(2),
                           address(3),
                           address(4)};
    }
    void batch() {
        QFETCH(QString, plan);
        QFETCH(QStringList, boards);
        QFETCH(int, exitCode);
        QFETCH(QStringList, out);
        QFETCH(QStringList, report);
        const QString xml = m_folder.filePath("report.xml");
        // The rows share one report path. A report left by the row before would spoil the check
        // that a refused run writes none.
        QFile::remove(xml);
        // Fresh for each row, since a recording that already exists makes the console refuse the
        // batch.
        QTemporaryDir recordings;
        const QStringList arguments =
            QStringList{"--run", plan, "--report", xml, "--record", recordings.path() + "/"} + boards;

        const Run run = Batch(arguments);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));
        for (const QString& part : out)
            QVERIFY2(run.out.contains(part), qPrintable(part + " in\n" + run.out));
        QFile written(xml);
        // Checks both directions: a report where one is expected, and none where the list is
        // empty.
        QCOMPARE(written.exists(), !report.isEmpty());
        if (report.isEmpty()) return;
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QString text = written.readAll();
        for (const QString& part : report) QVERIFY2(text.contains(part), qPrintable(part + " in\n" + text));
        // Only the row that passes the literal pattern "RACK3-*" is checked here, and only when
        // RACK3-3 is reached through ser2net.
        if (!m_address.isEmpty() && boards.contains("RACK3-*"))
            QVERIFY2(text.contains("<property name=\"address\" value=\"" + m_address + "\"/>"),
                     qPrintable(text));
        // A recording per board that ran, named by the board.
        for (const QString& board : QStringList{"RACK3-1", "RACK3-2", "RACK3-3", "NET-1", "NET-2"})
            if (run.out.contains(board + "  board-sim: "))
                QVERIFY2(QFileInfo(recordings.filePath(board + ".csv")).size() > 0, qPrintable(board));
        // None for a board that never opened.
        for (const QString& board : QStringList{"NOPE", "NET-4"})
            QVERIFY2(!QFileInfo::exists(recordings.filePath(board + ".csv")), qPrintable(board));
    }

    // A wide pattern starts at most --jobs boards at once (32 unless given), and one that brings in more
    // boards than a batch takes is refused before any runs. Boards on ptys of the test's own.
    void boundedBatches_data() {
        QTest::addColumn<QStringList>("arguments");
        // `most` is used twice: as a limit while the console runs, and as the exact peak that must
        // have been seen by the end. 0 therefore means that no board's console may be seen at all.
        QTest::addColumn<int>("most");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("err");
        // 40 ports match, more than 32, so the default limit is what holds the peak down.
        QTest::newRow("32 at a time by default") << QStringList{"--port", "MANY-*"} << 32 << 0 << "";
        // Matches MANY-00 to MANY-09: ten boards, four at a time.
        QTest::newRow("--jobs") << QStringList{"--port", "MANY-0?", "--jobs", "4"} << 4 << 0 << "";
        QTest::newRow("more than 256 refused")
            << QStringList{"--port", "WIDE-*"} << 0 << 2
            << "--port 'WIDE-*' brings in 301 boards, more than 256: give --max-boards 301 to run them all";
        // The limit counts what the patterns bring in together: 40 + 10 = 50, more than 45, though
        // neither pattern alone exceeds it.
        QTest::newRow("more than --max-boards refused")
            << QStringList{"--port", "MANY-*", "--port", "WIDE-00?", "--max-boards", "45"} << 0 << 2
            << "--port 'MANY-*' --port 'WIDE-00?' brings in 50 boards, more than 45: give --max-boards 50";
    }
    void boundedBatches() {
        QFETCH(QStringList, arguments);
        QFETCH(int, most);
        QFETCH(int, exitCode);
        QFETCH(QString, err);
        // Static, so the links are made for the first row and reused by the later ones; an empty
        // folder marks that first row. The ptys behind them stay open in m_ptys for as long.
        static QTemporaryDir ports;
        if (QDir(ports.path()).isEmpty()) {
            // Each of these boards gets a pty of its own, as they are really opened, many at once.
            // Numbers are padded to two digits, so 7 becomes MANY-07 and "MANY-0?" matches exactly
            // ten.
            for (int n = 0; n < 40; ++n) {
                const QString device = Pty();
                QVERIFY(!device.isEmpty() &&
                        Link(ports.path(), QString("MANY-%1").arg(n, 2, 10, QChar('0')).toLatin1(), device));
            }
            // Never opened: a refused batch opens nothing.
            const QString device = Pty();
            // Padded to three digits, so "WIDE-00?" matches ten of the 301. One pty can stand
            // behind all of them.
            for (int n = 0; n < 301; ++n)
                QVERIFY(Link(ports.path(), QString("WIDE-%1").arg(n, 3, 10, QChar('0')).toLatin1(), device));
        }
        // A wait needs no reply, so it passes on a pty nobody answers on. Half a second per board
        // is long against the 10 ms between two looks, which lets the boards overlap and the peak
        // be seen.
        const QString plan = Plan("waits.plan", "wait 500ms\n");
        QProcess console;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TOLVANE_PORT_DIR", ports.path());
        console.setProcessEnvironment(environment);
        console.start(TOLVANE_CONSOLE_PATH, QStringList{"--run", plan} + arguments);
        QVERIFY(console.waitForStarted());
        int peak = 0;
        // The wait doubles as the sampling interval: it returns false while the console still
        // runs, and the children are counted then.
        while (!console.waitForFinished(10)) {
            peak = std::max(peak, Children(console.processId()));
            // Stops at the first look that exceeds the limit. For a refused batch the limit here
            // is 1, and the exact comparison after the loop still asks for 0.
            QVERIFY2(peak <= std::max(most, 1), qPrintable(QString::number(peak)));
        }
        const QString out = console.readAllStandardOutput();
        const QString stdErr = console.readAllStandardError();
        QVERIFY2(console.exitCode() == exitCode, qPrintable(out + stdErr));
        // Equality, not just a limit: a console that ran fewer boards at once than allowed fails
        // as well.
        QCOMPARE(peak, most);
        if (!err.isEmpty()) QVERIFY2(stdErr.contains(err), qPrintable(stdErr));
        // arguments[1] is the pattern: 40 boards for "MANY-*", ten for "MANY-0?", and each has to
        // report its one case as passed.
        if (exitCode == 0)
            QCOMPARE(out.count("  waits: 1 cases, 1 passed"), arguments[1] == "MANY-*" ? 40 : 10);
    }

    // Distinct names, distinct recordings, though a device path and a port's name once gave the same file;
    // a recording that is there already refuses the whole batch before any board runs.
    void recordingsByName() {
        const QString device = Pty();
        // For /dev/pts/5, mid(1) drops the first slash and the others become underscores, which
        // gives dev_pts_5.
        const QString oldName = device.mid(1).replace('/', '_');  // _dev_pts_N
        // A second pty behind the look-alike name, so the batch has two separate boards whose
        // recordings could collide.
        QVERIFY(Link(m_folder.path(), oldName.toLatin1(), Pty()));
        const QString plan = Plan("short.plan", "wait 100ms\n");
        QTemporaryDir recordings;
        Run run = Batch({"--run", plan, "--record", recordings.path(), "--port", device, "--port", oldName});
        // Removed before the checks, as a failing check leaves the function at once and would
        // leave the port in the shared folder.
        QFile::remove(m_folder.filePath(oldName));
        QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
        // A slash is written as %2F and an underscore stays as it is, so the two names cannot
        // meet. The list is sorted by name, which puts the one starting with '%' first.
        QCOMPARE(QDir(recordings.path()).entryList(QDir::Files),
                 (QStringList{QString(device).replace('/', "%2F") + ".csv", oldName + ".csv"}));

        // The file in the way belongs to the second of three boards, so a check made board by
        // board would have let RACK3-1 start first.
        QFile there(recordings.filePath("RACK3-2.csv"));
        QVERIFY(there.open(QIODevice::WriteOnly) && there.write("kept\n") == 5);
        there.close();
        QFile::remove(recordings.filePath(oldName + ".csv"));
        QFile::remove(recordings.filePath(QString(device).replace('/', "%2F") + ".csv"));
        run = Batch({"--run", plan, "--record", recordings.path() + "/", "--port", "RACK3-*"});
        QCOMPARE(run.exitCode, 2);
        // No output at all shows that no board got as far as a result line.
        QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
        QVERIFY2(run.err.contains("Cannot write \"" + recordings.filePath("RACK3-2.csv") + "\": File exists"),
                 qPrintable(run.err));
        // Neither RACK3-1 nor RACK3-3 may have left a recording, not even an empty one.
        QCOMPARE(QDir(recordings.path()).entryList(QDir::Files), QStringList{"RACK3-2.csv"});
        QVERIFY(there.open(QIODevice::ReadOnly));
        QCOMPARE(there.readAll(), QByteArray("kept\n"));
    }

    // A port named to forge a line or drive the terminal: its lines and its row show the name as the log
    // would, and nothing else.
    void namesCannotForgeOutput() {
        QTemporaryDir ports;
        // Printed raw, the line feed would put "PASS  forged" on a line of its own that looks like
        // a result.
        QVERIFY(Link(ports.path(), "ZZ\nPASS  forged", Pty()));
        // Printed raw, this escape sequence clears the terminal's screen.
        QVERIFY(Link(ports.path(), "ESC\x1b[2J", Pty()));
        const QString plan = Plan("short.plan", "wait 100ms\n");
        const Run run = Batch({"--run", plan, "--port", "ZZ*", "--port", "ESC*"}, ports.path());
        QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
        QVERIFY2(!run.out.contains(QChar(0x1B)) && !run.err.contains(QChar(0x1B)), qPrintable(run.out));
        const QStringList lines = run.out.split('\n');
        // U+240A and U+241B are the visible symbols for line feed and escape. A raw line feed
        // would leave a line that starts with "PASS  forged", which fits none of the allowed
        // beginnings.
        for (const QString& line : lines)
            QVERIFY2(line.startsWith("ZZ\u240APASS  forged") || line.startsWith("ESC\u241B[2J") ||
                         line.startsWith("board ") || line.isEmpty(),
                     qPrintable(line));
        QVERIFY2(run.out.contains("ZZ\u240APASS  forged  PASS  short  ("), qPrintable(run.out));
        // The name column is as wide as the longest name, 15 characters here. This name has 7, so
        // 8 spaces fill its column and 7 more lead to the 1, which makes 15.
        QVERIFY2(run.out.contains("\nESC\u241B[2J               1       0 "), qPrintable(run.out));
    }

    // --timeout ends a run that would not end, single or batch: the running case fails "timed out",
    // the report is written, status 2; a board whose turn had not come never starts.
    void timeout_data() {
        QTest::addColumn<QStringList>("boards");
        QTest::addColumn<QStringList>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QStringList>("report");
        QTest::newRow("one board") << QStringList{"--port", "RACK3-1"}
                                   << QStringList{"PASS  answers  (", "FAIL  forever  (",
                                                  "  line 5: timed out\n",
                                                  "forever: 2 cases, 1 passed, 1 failed ("}
                                   << "timed out after 1500ms"
                                   << QStringList{"<testsuite name=\"forever\" tests=\"2\" failures=\"1\"",
                                                  "<failure message=\"line 5: timed out\">"};
        // RACK3-3 is still waiting for one of the two jobs when time runs out, so it is an error
        // and not a failure. RACK3-1 counts 3 tests: its two cases, one passed and one failed, and
        // the timeout itself as an error.
        QTest::newRow("a batch, two at a time")
            << QStringList{"--port", "RACK3-?", "--jobs", "2"}
            << QStringList{"RACK3-1  FAIL  forever  (", "RACK3-2  FAIL  forever  (",
                           "RACK3-3  ERROR  timed out before it started", "\nRACK3-1       1       1 ",
                           "  did not run to its end: timed out after 1500ms\n"}
            << "RACK3-1: timed out after"
            << QStringList{"<testsuite name=\"RACK3-1\" tests=\"3\" failures=\"1\" errors=\"1\"",
                           "<failure message=\"line 5: timed out\">",
                           "<error message=\"timed out after 1500ms\"/>",
                           "<error message=\"timed out before it started\"/>"};
    }
    void timeout() {
        QFETCH(QStringList, boards);
        QFETCH(QStringList, out);
        QFETCH(QString, err);
        QFETCH(QStringList, report);
        // The first case needs a real reply and passes well within the limit, so the report must
        // hold a finished case beside the one that was cut off.
        const QString plan = Plan("forever.plan",
                                  "case answers\npress DOL02021\nexpect \"#DOL 0202=1 OK\" within 1000ms\n"
                                  "case forever\nwait 86400s\n");
        const QString xml = m_folder.filePath("timeout.xml");
        QFile::remove(xml);
        QElapsedTimer taken;
        taken.start();
        const Run run = Batch(QStringList{"--run", plan, "--timeout", "1500ms", "--report", xml} + boards);
        // Generous against the 1500 ms limit, but far below the 30 seconds after which Batch would
        // give up on its own.
        QVERIFY2(taken.elapsed() < 5000, qPrintable(QString::number(taken.elapsed())));
        QVERIFY2(run.exitCode == 2, qPrintable(run.out + run.err));
        for (const QString& part : out)
            QVERIFY2(run.out.contains(part), qPrintable(part + " in\n" + run.out));
        QVERIFY2(run.err.contains(err), qPrintable(run.err));
        QFile written(xml);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QString text = written.readAll();
        for (const QString& part : report) QVERIFY2(text.contains(part), qPrintable(part + " in\n" + text));
    }

    void sigtermStopsEveryBoardWithinASecond() {
        const QString plan = m_folder.filePath("slow.plan");
        QFile file(plan);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The first case shows that a board is running; the second waits 30 seconds for a reply
        // that does not come, so the signal arrives in the middle of a case.
        file.write(
            "case answers\npress DOL02021\nexpect \"#DOL 0202=1 OK\" within 2000ms\n"
            "case waits\npress DOL02020\nexpect \"#NEVER*\" within 30000ms\n");
        file.close();
        const QString xml = m_folder.filePath("stopped.xml");
        QProcess console;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TOLVANE_PORT_DIR", m_folder.path());
        console.setProcessEnvironment(environment);
        console.start(TOLVANE_CONSOLE_PATH, {"--run", plan, "--port", "RACK3-*", "--report", xml});
        QVERIFY(console.waitForStarted());
        // Every board is in its second case.
        QString out;
        // Each read returns only what is new, so the pieces are added up until all three boards
        // have reported their first case.
        QTRY_VERIFY_WITH_TIMEOUT((out += console.readAllStandardOutput()).count("PASS  answers") == 3, 10000);
        QElapsedTimer stopping;
        stopping.start();
        ::kill(static_cast<pid_t>(console.processId()), SIGTERM);
        // Waits longer than the second that is allowed, so a slow stop fails below with the time
        // it took.
        QVERIFY(console.waitForFinished(5000));
        QVERIFY2(stopping.elapsed() < 1000, qPrintable(QString::number(stopping.elapsed())));
        QCOMPARE(console.exitCode(), 2);
        QFile written(xml);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QString text = written.readAll();
        // Each board gets its own "stopped" error, and the case it had finished before the signal
        // is still reported.
        QCOMPARE(text.count("<error message=\"stopped\"/>"), 3);
        QCOMPARE(text.count("<testcase name=\"answers\""), 3);
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc output is included because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(BatchCommandLineTest)
#include "BatchCommandLineTest.moc"
