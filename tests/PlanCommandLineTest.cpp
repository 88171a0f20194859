/*
 * Starts the console program as a child process and checks what it prints, its exit status and the
 * files it leaves. A simulated board, itself a process, runs from initTestCase to cleanupTestCase
 * and offers COM1 in a temporary folder, which the children that need a port get through
 * TOLVANE_PORT_DIR. Plans, reports and the recording go into that same folder, so the tests share
 * state there and remove what an earlier one may have left. Throughout, status 0 means success, 1
 * that cases failed, and 2 that the run was refused or its output could not be kept.
 */
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// tolvane-console --run against the simulated board: what it prints, the report it writes and its exit
// status. No display is set: a headless run needs none.
class PlanCommandLineTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_folder;
    // Declared after the folder and so destroyed first: the simulator is gone before the directory
    // it publishes in is deleted.
    QProcess m_board;

    // Returns the full path, or an empty string if the file could not be opened or was written
    // short. The file is closed on return, so a child started afterwards reads all of it.
    QString Write(const QString& name, const QByteArray& text) {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) return {};
        return path;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_folder.isValid());
        m_board.start(TOLVANE_BOARD_SIM_PATH, {"--port-dir", m_folder.path(), "--name", "COM1"});
        QVERIFY(m_board.waitForStarted());
        // waitForStarted tells only that the process exists; its first full line of output is
        // taken as the sign that COM1 is published.
        QTRY_VERIFY(m_board.canReadLine());
        // Beside the board: what a port folder may also hold, of which only the link to an address is a port.
        QVERIFY(QDir(m_folder.path()).mkdir("certs"));
        QVERIFY(!Write("a-note.txt", "not a port\n").isEmpty());
        QVERIFY(QFile::link("certs", m_folder.filePath("CERTS-LINK")));
        // Nothing in these tests connects to this address: the link is there to be listed, and a
        // target in address form is enough for that.
        QVERIFY(QFile::link("socket://127.0.0.1:9", m_folder.filePath("RACK9")));
    }
    void cleanupTestCase() {
        // Ended and waited for here, while the folder still exists.
        m_board.terminate();
        m_board.waitForFinished();
    }

    // Each string in out, err and report must occur somewhere in its text. An empty out demands a
    // silent standard output and an empty report demands that no file was written, but an empty
    // err is not checked at all.
    void run_data() {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QStringList>("report");
        QTest::addColumn<QString>("reportName");
        const QString examples = TOLVANE_EXAMPLES_DIR;
        // The expected lines stop at the opening bracket, and the time attribute at its quote,
        // because the durations behind them change from run to run.
        QTest::newRow("every case passes")
            << examples + "/board-sim.plan"
            << "COM1" << 0
            << QStringList{"PASS  outputs  (", "PASS  PWM  (", "board-sim: 5 cases, 5 passed, 0 failed ("}
            << ""
            << QStringList{"<testsuite name=\"board-sim\" tests=\"5\" failures=\"0\"",
                           "<testcase name=\"servo sweep\" classname=\"board-sim\" time=\""}
            << "report.xml";
        // Failed cases give status 1, and the cases after a failure still run: the second of the
        // three passes. In the report the pattern's quotes appear as &quot; since they stand
        // inside an XML attribute.
        QTest::newRow("a value out of band, a reply that never comes")
            << examples + "/shows-a-failure.plan"
            << "COM1" << 1
            << QStringList{"FAIL  frequency in the wrong band  (",
                           "line 8: expect 1 values in 2000..3000 within 500ms  came: value ",
                           "PASS  outputs still answer",
                           "FAIL  a reply that never comes",
                           "line 16: expect \"#HELLO*\" within 300ms  came: #DOL 0202=0 OK\n",
                           "shows-a-failure: 3 cases, 1 passed, 2 failed"}
            << ""
            << QStringList{"tests=\"3\" failures=\"2\"",
                           "<failure message=\"line 16: expect &quot;#HELLO*&quot; within 300ms\">",
                           "#DOL 0202=0 OK</failure>"}
            << "report.xml";
        // Each refused before the port is opened: the plan is named though the port would not open, and
        // nothing runs for a report that could not be written at the end.
        QTest::newRow("a refused plan, no such port")
            << "bad.plan"
            << "NOPE" << 2 << QStringList{} << "bad.plan:2: " << QStringList{} << "report.xml";
        QTest::newRow("a report in a missing folder")
            << examples + "/board-sim.plan"
            << "COM1" << 2 << QStringList{} << "missing/r.xml\": No such file or directory" << QStringList{}
            << "missing/r.xml";
        // Said in words: where it was looked for and what there is (the folder's certs/ and files are not).
        QTest::newRow("a name found nowhere")
            << examples + "/board-sim.plan"
            << "NOPE" << 2 << QStringList{}
            << "cannot open port NOPE: no port named NOPE in " + m_folder.path() +
                   ", /dev or the ports advertised on the network; known: COM1, RACK9"
            << QStringList{} << "report.xml";
    }
    void run() {
        QFETCH(QString, plan);
        QFETCH(QString, port);
        QFETCH(int, exitCode);
        QFETCH(QStringList, out);
        QFETCH(QString, err);
        QFETCH(QStringList, report);
        QFETCH(QString, reportName);
        if (plan == "bad.plan") plan = Write(plan, "press DOL02021\npress DOL0202\n");
        const QString xml = m_folder.filePath(reportName);
        // Rows share the report's name, so one left by an earlier row would pass for this run's.
        QFile::remove(xml);

        QProcess console;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removed along with the displays, since a platform such as offscreen inherited from the
        // test run would hide that the console wants a screen.
        environment.remove("QT_QPA_PLATFORM");
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.insert("TOLVANE_PORT_DIR", m_folder.path());
        console.setProcessEnvironment(environment);
        console.start(TOLVANE_CONSOLE_PATH, {"--run", plan, "--port", port, "--report", xml});
        QVERIFY(console.waitForFinished(15000));
        const QString stdOut = console.readAllStandardOutput();
        const QString stdErr = console.readAllStandardError();
        // Checked first because an exit code means nothing after a crash.
        QCOMPARE(console.exitStatus(), QProcess::NormalExit);
        QVERIFY2(console.exitCode() == exitCode, qPrintable(stdOut + stdErr));
        for (const QString& part : out) QVERIFY2(stdOut.contains(part), qPrintable(part + " in\n" + stdOut));
        if (out.isEmpty()) QVERIFY2(stdOut.isEmpty(), qPrintable(stdOut));
        if (!err.isEmpty()) QVERIFY2(stdErr.contains(err), qPrintable(stdErr));
        QFile written(xml);
        // Works both ways: a run that should report must leave the file, and a refused one must
        // not leave even an empty file.
        QCOMPARE(written.exists(), !report.isEmpty());
        if (report.isEmpty()) return;
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QString text = written.readAll();
        for (const QString& part : report) QVERIFY2(text.contains(part), qPrintable(part + " in\n" + text));
    }

    // A recording cut short (here by a file size limit, as a full disk would) fails the run though every
    // case passed: what was asked to be kept was not.
    void recordingCutShortFailsTheRun() {
        const QString csv = m_folder.filePath("cut.csv");
        QFile::remove(csv);
        QProcess console;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("QT_QPA_PLATFORM");
        environment.remove("DISPLAY");
        environment.insert("TOLVANE_PORT_DIR", m_folder.path());
        // The shell lowers the file size limit and then execs the console, which arrives as $0
        // with its arguments in $@, so the exit status is the console's own. The empty trap makes
        // the shell ignore XFSZ, and an ignored signal stays ignored across exec: a write past the
        // limit then fails with an error the console can report, where the signal would have
        // killed it.
        console.setProcessEnvironment(environment);
        // 1 KiB: the board-sim plan's rows take about 2.5.
        console.start("sh",
                      {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"", TOLVANE_CONSOLE_PATH, "--run",
                       QString(TOLVANE_EXAMPLES_DIR) + "/board-sim.plan", "--port", "COM1", "--record", csv});
        QVERIFY(console.waitForFinished(15000));
        const QString stdOut = console.readAllStandardOutput();
        const QString stdErr = console.readAllStandardError();
        // The plan itself must come out whole, so that the status 2 below can only be about the
        // recording.
        QVERIFY2(stdOut.contains("5 passed, 0 failed"), qPrintable(stdOut));
        QVERIFY2(console.exitCode() == 2, qPrintable(stdOut + stdErr));
        QVERIFY2(stdErr.contains("the recording " + csv + " was not written to its end"), qPrintable(stdErr));
        QFile kept(csv);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        const QByteArray rows = kept.readAll();
        // What was kept is still usable: not empty, within the limit, and cut at the end of a row,
        // not inside one.
        QVERIFY(rows.size() > 0 && rows.size() <= 1024 && rows.endsWith('\n'));
    }

    // --check needs neither a board nor a display; a refusal reads as a compiler's.
    void check_data() {
        // Unlike in run, an empty out or err here demands that the stream is empty.
        QTest::addColumn<QString>("plan");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("a plan that would run")
            << QString(TOLVANE_EXAMPLES_DIR) + "/board-sim.plan" << 0 << "board-sim.plan: 5 cases\n"
            << "";
        QTest::newRow("a refused plan") << "bad.plan" << 2 << ""
                                        << "bad.plan:2: no button has the caption \"DOL0202\"";
        QTest::newRow("no such file") << "missing.plan" << 2 << ""
                                      << "Cannot read \"missing.plan\": No such file or directory";
    }
    void check() {
        QFETCH(QString, plan);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        // Replaces the bare name with a full path, which the message must then begin with.
        if (plan == "bad.plan") plan = Write(plan, "press DOL02021\npress DOL0202\n");
        QProcess console;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("QT_QPA_PLATFORM");
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        console.setProcessEnvironment(environment);
        // Lets the relative name missing.plan be looked for in the test's folder, where no such
        // file is made.
        console.setWorkingDirectory(m_folder.path());
        console.start(TOLVANE_CONSOLE_PATH, {"--check", plan});
        QVERIFY(console.waitForFinished(15000));
        const QString stdOut = console.readAllStandardOutput();
        const QString stdErr = console.readAllStandardError();
        QCOMPARE(console.exitCode(), exitCode);
        // Only the end is compared, as the plan's directory comes before its name in the output.
        QVERIFY2(out.isEmpty() ? stdOut.isEmpty() : stdOut.endsWith(out), qPrintable(stdOut));
        QVERIFY2(err.isEmpty() ? stdErr.isEmpty() : stdErr.contains(err), qPrintable(stdErr));
        // Where an editor takes it to: the plan's line.
        if (plan.endsWith("bad.plan")) QVERIFY2(stdErr.startsWith(plan + ":2: "), qPrintable(stdErr));
    }

    // The list as Setup shows it, on a machine without XDG_RUNTIME_DIR, and not a word from Qt about that.
    void listPorts() {
        // A name that would split the list and forge a line of its own.
        const QString forged = m_folder.filePath("ZZ\nPASS  forged");
        // Points where COM1 does, so it counts as a real port and has to be listed; only its name
        // is odd.
        QVERIFY(QFile::link(QFile::symLinkTarget(m_folder.filePath("COM1")), forged));
        QProcess console;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("XDG_RUNTIME_DIR");
        environment.insert("TOLVANE_PORT_DIR", m_folder.path());
        console.setProcessEnvironment(environment);
        console.start(TOLVANE_CONSOLE_PATH, {"--list-ports"});
        QVERIFY(console.waitForFinished(15000));
        const QStringList names = QString(console.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(console.readAllStandardError(), QByteArray());
        QCOMPARE(console.exitCode(), 0);
        // Taken away before the names are compared, so a mismatch there doesn't leave the link in
        // the shared folder.
        QFile::remove(forged);
        QCOMPARE(names.mid(0, 2), (QStringList{"COM1", "RACK9"}));
        // The line feed must come out as the visible character U+240A, which keeps the name a
        // single entry in the list.
        const QString shown = "ZZ\u240APASS  forged";
        QVERIFY2(names.contains(shown), qPrintable(names.join(", ")));
        // Besides the folder's three ports, only the machine's own tty devices may appear, and how
        // many there are is not known here. The note, the certs directory or the link to it would
        // fail this check.
        for (const QString& name : names)
            QVERIFY2(name.startsWith("tty") || names.indexOf(name) < 2 || name == shown,
                     qPrintable(names.join(", ")));
    }
};

// Runs without a GUI application, so the test itself needs no display either.
QTEST_GUILESS_MAIN(PlanCommandLineTest)
#include "PlanCommandLineTest.moc"
