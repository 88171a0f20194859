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
    QString m_address;
    QStringList m_rack;  // NET-1..4's addresses
    int m_silent = -1;   // the master of NET-3's pty, held open and never read or written

    bool StartBoard(const QString& folder, const QString& name) {
        auto board = std::make_unique<QProcess>();
        board->start(TOLVANE_BOARD_SIM_PATH, {"--port-dir", folder, "--name", name});
        if (!board->waitForStarted()) return false;
        QDeadlineTimer end(10000);
        while (!board->canReadLine() && !end.hasExpired()) board->waitForReadyRead(100);
        m_boards.push_back(std::move(board));
        return m_boards.back()->state() == QProcess::Running;
    }

    struct Run {
        int exitCode = -1;
        QString out;
        QString err;
    };
    Run Batch(const QStringList& arguments) {
        QProcess console;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("QT_QPA_PLATFORM");
        environment.insert("TOLVANE_PORT_DIR", m_folder.path());
        console.setProcessEnvironment(environment);
        console.start(TOLVANE_CONSOLE_PATH, arguments);
        Run run;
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
        if (!Ser2Net::Installed()) {
            QVERIFY(StartBoard(m_folder.path(), "RACK3-3"));
            return;
        }
        QVERIFY(StartBoard(m_hidden.path(), "BEHIND"));
        QVERIFY(StartBoard(m_hidden.path(), "NET-1"));
        QVERIFY(StartBoard(m_hidden.path(), "NET-2"));
        m_silent = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(m_silent >= 0 && ::grantpt(m_silent) == 0 && ::unlockpt(m_silent) == 0);
        const auto device = [this](const char* name) {
            return QFileInfo(m_hidden.filePath(name)).symLinkTarget().toStdString();
        };
        // Distinct, and the last one left without a listener.
        std::vector<uint16_t> ports;
        while (ports.size() < 5)
            if (const uint16_t port = Ser2Net::FreePort();
                port != 0 && std::find(ports.begin(), ports.end(), port) == ports.end())
                ports.push_back(port);
        QVERIFY(m_server.Start({{device("BEHIND"), {"tcp", ports[0], ""}},
                                {device("NET-1"), {"tcp", ports[1], ""}},
                                {device("NET-2"), {"tcp", ports[2], ""}},
                                {::ptsname(m_silent), {"tcp", ports[3], ""}}}));
        m_address = QString("socket://127.0.0.1:%1").arg(ports[0]);
        QVERIFY(QFile::link(m_address, m_folder.filePath("RACK3-3")));
        for (int n = 1; n <= 4; ++n) {
            // Not QFile::link: the target is an address, which must stay as written.
            const QString link = m_folder.filePath(QString("NET-%1").arg(n));
            const QString target = QString("socket://127.0.0.1:%1").arg(ports[static_cast<size_t>(n)]);
            QVERIFY(::symlink(qPrintable(target), qPrintable(link)) == 0);
            m_rack << target;
        }
        QFile plan(m_hidden.filePath("rack.plan"));
        QVERIFY(plan.open(QIODevice::WriteOnly));
        plan.write(
            "case outputs\npress DOL02021\nexpect \"#DOL 0202=1 OK\" within 500ms\n"
            "case values\npress AIS\nexpect 1 values in 400..3700 within 500ms\n");
    }
    void cleanupTestCase() {
        for (auto& board : m_boards) {
            board->terminate();
            board->waitForFinished();
        }
        if (m_silent >= 0) ::close(m_silent);
    }

    void batch_data() {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QStringList>("boards");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("out");
        QTest::addColumn<QStringList>("report");
        const QString examples = TOLVANE_EXAMPLES_DIR;
        QTest::newRow("a rack by wildcard, two at a time")
            << examples + "/board-sim.plan" << QStringList{"--port", "RACK3-*", "--jobs", "2"} << 0
            << QStringList{"RACK3-1  PASS  outputs  (", "RACK3-3  board-sim: 5 cases, 5 passed, 0 failed (",
                           "board    passed  failed       time", "\nRACK3-2       5       0 "}
            << QStringList{"<testsuites tests=\"15\" failures=\"0\" errors=\"0\"",
                           "<testsuite name=\"RACK3-1\" tests=\"5\" failures=\"0\" errors=\"0\"",
                           "<testsuite name=\"RACK3-2\"", "<testsuite name=\"RACK3-3\"",
                           "<testcase name=\"servo sweep\" classname=\"board-sim\""};
        QTest::newRow("a board that is not there")
            << examples + "/board-sim.plan" << QStringList{"--port", "NOPE", "--port", "RACK3-1"} << 2
            << QStringList{"NOPE  ERROR  cannot open port NOPE: ", "RACK3-1  board-sim: 5 cases, 5 passed",
                           "\nNOPE          0       0 "}
            << QStringList{"<testsuite name=\"NOPE\" tests=\"1\" failures=\"0\" errors=\"1\"",
                           "<error message=\"cannot open port NOPE: ",
                           "<testsuite name=\"RACK3-1\" tests=\"5\" failures=\"0\" errors=\"0\""};
        QTest::newRow("a failing plan")
            << examples + "/shows-a-failure.plan" << QStringList{"--port", "RACK3-?"} << 1
            << QStringList{"RACK3-2  FAIL  a reply that never comes", "\nRACK3-3       1       2 "}
            << QStringList{"<testsuites tests=\"9\" failures=\"6\" errors=\"0\""};
        QTest::newRow("a wildcard that matches no port")
            << examples + "/board-sim.plan" << QStringList{"--port", "RACK9-*"} << 2 << QStringList{}
            << QStringList{};
        if (m_rack.isEmpty()) return;
        const auto address = [this](int n) {
            return "<property name=\"address\" value=\"" + m_rack[n - 1] + "\"/>";
        };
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
        QFile::remove(xml);
        QTemporaryDir recordings;
        const QStringList arguments =
            QStringList{"--run", plan, "--report", xml, "--record", recordings.path() + "/"} + boards;

        const Run run = Batch(arguments);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));
        for (const QString& part : out)
            QVERIFY2(run.out.contains(part), qPrintable(part + " in\n" + run.out));
        QFile written(xml);
        QCOMPARE(written.exists(), !report.isEmpty());
        if (report.isEmpty()) return;
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QString text = written.readAll();
        for (const QString& part : report) QVERIFY2(text.contains(part), qPrintable(part + " in\n" + text));
        if (!m_address.isEmpty() && boards.contains("RACK3-*"))
            QVERIFY2(text.contains("<property name=\"address\" value=\"" + m_address + "\"/>"),
                     qPrintable(text));
        // A recording per board that ran, named by the board.
        for (const QString& board : QStringList{"RACK3-1", "RACK3-2", "RACK3-3", "NET-1", "NET-2"})
            if (run.out.contains(board + "  board-sim: "))
                QVERIFY2(QFileInfo(recordings.filePath(board + ".csv")).size() > 0, qPrintable(board));
    }

    void sigtermStopsEveryBoardWithinASecond() {
        const QString plan = m_folder.filePath("slow.plan");
        QFile file(plan);
        QVERIFY(file.open(QIODevice::WriteOnly));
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
        QTRY_VERIFY_WITH_TIMEOUT((out += console.readAllStandardOutput()).count("PASS  answers") == 3, 10000);
        QElapsedTimer stopping;
        stopping.start();
        ::kill(static_cast<pid_t>(console.processId()), SIGTERM);
        QVERIFY(console.waitForFinished(5000));
        QVERIFY2(stopping.elapsed() < 1000, qPrintable(QString::number(stopping.elapsed())));
        QCOMPARE(console.exitCode(), 2);
        QFile written(xml);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QString text = written.readAll();
        QCOMPARE(text.count("<error message=\"stopped\"/>"), 3);
        QCOMPARE(text.count("<testcase name=\"answers\""), 3);
    }
};

QTEST_GUILESS_MAIN(BatchCommandLineTest)
#include "BatchCommandLineTest.moc"
