/*
 * Starts the program named by TOLVANE_CONSOLE_PATH as a child process and judges it only from
 * outside: exit code, the two output streams, the recording file and its signal masks in /proc,
 * which ties the tests to Linux. Runs that end by themselves mostly go through Finish, which hands
 * back a Run. Tests that need another environment, or a process still alive to be signalled, drive
 * their own QProcess. Every test starts fresh processes and keeps its files in a temporary
 * directory, so none depends on another having run first.
 */
#include <signal.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Runs the real program; the window comes up offscreen.
class CommandLineTest : public QObject {
    Q_OBJECT

    static QProcessEnvironment Environment() {
        // Extends the inherited environment instead of starting empty, so search paths and the
        // like still reach the child.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        return environment;
    }

    struct Run {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    // Blocks until the program ends, so it suits only command lines that make the program stop by
    // itself.
    static Run Finish(const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(Environment());
        process.start(TOLVANE_CONSOLE_PATH, arguments);
        if (!process.waitForFinished(15000)) process.kill();
        // exitCode() means something only after a normal exit. A crashed run gives -1, which
        // equals none of the codes expected here (0, 1 and 2).
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput(), process.readAllStandardError()};
    }

    // Whether the signal is in one of the masks of /proc/PID/status ("SigCgt:", "SigIgn:").
    static bool InSignalMask(qint64 pid, const QByteArray& mask, int signal) {
        QFile status(QString("/proc/%1/status").arg(pid));
        // A process that is already gone has no status file and counts as false, so a polling
        // caller simply tries again.
        if (!status.open(QIODevice::ReadOnly)) return false;
        // The mask is a hexadecimal number in which bit n-1 stands for signal n. SIGTERM is 15, so
        // its bit is 0x4000, and a mask of 0000000000004002 shifted right by 14 leaves 1. The same
        // mask also holds SIGINT (2) as bit 0x2. The file is read whole because /proc files report
        // a size of 0, which makes atEnd() useless as a loop condition.
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(mask))
                return (line.mid(mask.size()).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
        return false;
    }
    // Whether the process has its own handler for the signal.
    static bool Catches(qint64 pid, int signal) { return InSignalMask(pid, "SigCgt:", signal); }

private slots:
    // An empty "out" or "err" demands that the stream stay empty; any other text need only occur
    // somewhere in it. Each row expects either code 0 with text on stdout alone, or code 2 with
    // text on stderr alone.
    void printsAndExits_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "--record <file>"
                                << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << "--append"
                            << "";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "tolvane-console 1.0\n"
                                   << "";
        QTest::newRow("-v") << QStringList{"-v"} << 0 << "tolvane-console 1.0\n"
                            << "";
        QTest::newRow("unknown") << QStringList{"--bogus"} << 2 << ""
                                 << "Unknown option 'bogus'";
        // QCommandLineParser can add --help-all along with its own help option; here it must be
        // refused like any unknown name.
        QTest::newRow("Qt's own") << QStringList{"--help-all"} << 2 << ""
                                  << "Unknown option 'help-all'";
        QTest::newRow("positional") << QStringList{"file"} << 2 << ""
                                    << "Unexpected argument 'file'";
        QTest::newRow("--record without file") << QStringList{"--record"} << 2 << ""
                                               << "Missing value";
        QTest::newRow("--trace with two files") << QStringList{"--trace", "a.csv", "b.csv"} << 2 << ""
                                                << "--trace takes one recording";
        // --trace has no file here, yet unlike --record it is not answered with "Missing value":
        // the clash with --run is what must be reported.
        QTest::newRow("--trace with --run")
            << QStringList{"--trace", "--run", "a.plan", "--port", "COM1"} << 2 << ""
            << "--trace needs the window";
        QTest::newRow("--append alone") << QStringList{"--append"} << 2 << ""
                                        << "--append needs --record";
        QTest::newRow("--run without --port") << QStringList{"--run", "a.plan"} << 2 << ""
                                              << "--run needs --port";
        QTest::newRow("--port alone") << QStringList{"--port", "COM1"} << 2 << ""
                                      << "--port, --baud and --report need --run";
        QTest::newRow("--baud not a rate")
            << QStringList{"--run", "a.plan", "--port", "COM1", "--baud", "fast"} << 2 << ""
            << "--baud needs a rate from 50 to 4000000";
        QTest::newRow("--jobs alone") << QStringList{"--jobs", "2"} << 2 << ""
                                      << "--jobs needs --run";
        // 0 is a number but lies just below the range, so this row checks the lower bound rather
        // than the parsing.
        QTest::newRow("--jobs not a number")
            << QStringList{"--run", "a.plan", "--port", "COM*", "--jobs", "0"} << 2 << ""
            << "--jobs needs a number from 1 to 1000";
        // One good port does not make up for an empty one: the answer is the same as with no
        // --port.
        QTest::newRow("a second --port empty")
            << QStringList{"--run", "a.plan", "--port", "COM1", "--port", ""} << 2 << ""
            << "--run needs --port";
        QTest::newRow("--address with two boards")
            << QStringList{"--run", "a.plan", "--port", "A", "--port", "B", "--address", "socket://h:1"} << 2
            << ""
            << "--address needs --run and one --port";
    }
    void printsAndExits() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        // No display at all: these must not need one.
        QProcess process;
        // Finish would not do here: its offscreen setting would hide a program that opens a
        // display before it has dealt with its arguments.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("QT_QPA_PLATFORM");
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        process.setProcessEnvironment(environment);
        process.start(TOLVANE_CONSOLE_PATH, arguments);
        QVERIFY(process.waitForFinished(15000));
        QCOMPARE(process.exitCode(), exitCode);
        const QString stdOut = process.readAllStandardOutput();
        const QString stdErr = process.readAllStandardError();
        // Every string contains the empty string, so an empty expectation needs its own check or
        // it would accept any output.
        QVERIFY2(out.isEmpty() ? stdOut.isEmpty() : stdOut.contains(out), qPrintable(stdOut));
        QVERIFY2(err.isEmpty() ? stdErr.isEmpty() : stdErr.contains(err), qPrintable(stdErr));
    }

    // A minimal shell or a service starts in the C locale; the output must be the same there.
    void quietInAnyLocale_data() {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        // An empty variable name means that nothing is set after the clearing.
        QTest::newRow("no locale set") << ""
                                       << "";
        QTest::newRow("LC_ALL=C") << "LC_ALL"
                                  << "C";
        QTest::newRow("LANG=POSIX") << "LANG"
                                    << "POSIX";
        QTest::newRow("LANG not installed") << "LANG"
                                            << "xx_XX.UTF-8";
    }
    void quietInAnyLocale() {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QProcessEnvironment environment = Environment();
        // Inherited settings must go first: an LC_ALL from the tester's shell would override the
        // LANG a row sets. keys() returns a separate list, so removing entries does not disturb
        // the loop.
        for (const QString& name : environment.keys())
            if (name == "LANG" || name == "LANGUAGE" || name.startsWith("LC_")) environment.remove(name);
        if (!variable.isEmpty()) environment.insert(variable, value);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(TOLVANE_CONSOLE_PATH, {"--version"});
        QVERIFY(process.waitForFinished(15000));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(process.readAllStandardOutput(), QByteArray("tolvane-console 1.0\n"));
        // Qt can print a warning about a locale that is not UTF-8, so stderr is compared exactly
        // too.
        QCOMPARE(process.readAllStandardError(), QByteArray());
    }

    void helpListsExactlyTheOptions() {
        const Run run = Finish({"--help"});
        QStringList options;
        // Option lines start with two spaces and a dash. The first word is kept, so a line
        // starting "  -h, --help" yields "-h," with its comma. The comparison covers order as
        // well: a new option must be added to the list at its place in the help.
        for (const QByteArray& line : run.out.split('\n'))
            if (line.startsWith("  -")) options.append(QString(line).simplified().section(' ', 0, 0));
        QCOMPARE(options, (QStringList{"-h,", "-v,", "--record", "--append", "--run", "--port", "--baud",
                                       "--report", "--jobs", "--address", "--trace"}));
    }

    // A recording named after --trace is opened at start: one that cannot be read ends the start.
    void traceRecordingThatCannotBeRead() {
        const Run run = Finish({"--trace", "/nonexistent/run.csv"});
        // 1 stands for a file that could not be used, as against 2 for a wrong command line.
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("Cannot read \"/nonexistent/run.csv\": No such file or directory"),
                 run.err);
    }

    void recordRefusesAnExistingFileUnlessAppending() {
        QTemporaryDir dir;
        const QString path = dir.filePath("run.csv");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kept\n");
        // Closing writes the text out before the program starts, and lets the same object be
        // opened again for reading below.
        file.close();
        const Run run = Finish({"--record", path});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("Cannot write \"" + path.toUtf8() + "\": File exists"), run.err);
        // The message alone would not show that the file survived: a program could truncate it and
        // then complain.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("kept\n"));
    }

    // A signal ends the run as closing the window does: the recording is written out, status 0.
    void terminationSignalsWriteTheRecordingOut_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("append");
        QTest::addColumn<QByteArray>("before");
        QTest::newRow("SIGTERM, new file") << int(SIGTERM) << false << QByteArray();
        QTest::newRow("SIGINT, appended") << int(SIGINT) << true << QByteArray("earlier,run\n");
    }
    void terminationSignalsWriteTheRecordingOut() {
        QFETCH(int, signal);
        QFETCH(bool, append);
        QFETCH(QByteArray, before);
        QTemporaryDir dir;
        const QString path = dir.filePath("run.csv");
        if (!before.isEmpty()) {
            // The inner block closes this file, and so flushes it, before the program opens it to
            // append.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(before);
        }
        QProcess process;
        process.setProcessEnvironment(Environment());
        QStringList arguments{"--record", path};
        if (append) arguments << "--append";
        process.start(TOLVANE_CONSOLE_PATH, arguments);
        // processId() is 0 until the process has started, and the polling below needs the real
        // one.
        QVERIFY(process.waitForStarted());
        // Recording runs before the program takes the signals over, and the window is up soon after.
        // (An appended file exists before the program starts, so the file says nothing.)
        QTRY_VERIFY_WITH_TIMEOUT(Catches(process.processId(), signal), 60000);
        // A recording piped into a program that ends is a write error to report, not a SIGPIPE that
        // ends the console (KeepingDataTest shows the report).
        QVERIFY(InSignalMask(process.processId(), "SigIgn:", SIGPIPE));
        // The handler is in place before the window, so this gives the rest of the start time to
        // finish. The state check then shows that the program has not ended before the signal is
        // sent.
        QTest::qWait(500);
        QCOMPARE(process.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(process.processId()), signal);
        QVERIFY(process.waitForFinished(10000));
        // A process killed by the signal's default action would show as CrashExit, so this tells a
        // handled signal from an unhandled one.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        // Nothing is recorded during the run, so a new file holds just the header, and the
        // appended one still reads "earlier,run" and nothing more.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Appending to a file with rows adds no second header.
        QCOMPARE(file.readAll(), before.isEmpty() ? QByteArray("time,elapsed_ms,frame,value\n") : before);
    }
};

// The guiless main creates a QCoreApplication, so the test itself needs no display. The moc file
// is included because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "CommandLineTest.moc"
