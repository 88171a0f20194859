/*
 * Checks how the console copes when its board vanishes, comes back under the same name, or is
 * wanted by a second console. The board is a pseudo-terminal registered as COM1, and the tests
 * click the console's buttons and read both ends of the line. For the second console the program
 * starts itself again with an environment variable set; that child tries to open the port, prints
 * the boxes it met and its connection state, and the parent compares the output.
 */
#include <sys/resource.h>
#include <unistd.h>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "support/ConsoleOnCom1.h"
#include "support/ConsoleOnPty.h"
#include "support/ModalBoxes.h"

using namespace std::chrono_literals;

namespace {
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User and system time are added, for the whole process, so a loop that spins inside system
    // calls is counted as well.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A second console in its own process: clicks Open COMx, confirms the dialog, prints every box it saw.
int RunSecondConsole(int argc, char** argv) {
    TApplication application(argc, argv);
    Application->CreateForm(Form1);
    Form1->Show();
    // Created before the event loop starts, so it is in place when the click opens the first
    // dialog.
    ModalBoxes boxes;
    // The click runs once the event loop is up. The quit is queued only after the click has
    // returned, so the loop ends after the attempt to connect.
    QTimer::singleShot(0, [] {
        QTest::mouseClick(Form1->btConnect->Handle(), Qt::LeftButton);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    });
    QApplication::exec();
    // The parent searches for this exact "name|text" form, so a change here must be made there
    // too.
    for (const auto& box : boxes.Seen())
        std::printf("%s|%s\n", qPrintable(box.objectName), qPrintable(box.text));
    std::printf("connected=%d\n", Form1->ComPort1->Connected() ? 1 : 0);
    return 0;
}
}  // namespace

class DeviceLossTest : public ConsoleOnCom1 {
    Q_OBJECT
    void Stream(int frames) {
        std::string burst;
        // Frames count up from 1000, so the last of 3000 carries 3999.
        for (int i = 0; i < frames; ++i) burst += "#!" + std::to_string(1000 + i) + "\r\n";
        QCOMPARE(StreamToConsole(*m_board, burst), burst.size());
    }

private slots:
    void init() { OpenOnCom1(); }
    void cleanup() { CloseConsole(); }

    void hangUpWhileStreamingLeavesTheConsoleIdleAndUsable() {
        Stream(3000);
        // 3000 frames and the one line that the log already holds.
        QTRY_COMPARE_WITH_TIMEOUT(Form1->mmResponse->Lines()->Count(), 3001, 10000);
        m_board->closeMaster();
        // Gives the console time to handle the hang-up, so that this work is not counted in the
        // measurement below.
        QTest::qWait(100);
        // No busy loop after the hang-up: the event loop stays idle.
        const double before = CpuSeconds();
        QTest::qWait(500);
        const double used = CpuSeconds() - before;
        // A loop that spins would use close to the full half second; 0.2 leaves room for ordinary
        // background work.
        QVERIFY2(used < 0.2, qPrintable(QString("%1 s of CPU in 0.5 s idle").arg(used)));
        // The newest reading stands at index 199, and the hang-up must not have disturbed it.
        QCOMPARE(Form1->Series1->YValues.Value(199), 3999.0);

        // The hung-up device is let go at once, and the console waits for the board.
        QVERIFY(!Form1->ComPort1->Connected());
        ModalBoxes boxes;
        Click(Form1->btAIS);
        QCOMPARE(boxes.Seen().size(), 1);
        QVERIFY(boxes.Seen()[0].text.startsWith("The board on COM1 is not connected."));

        // A new board on the same name: Open COMx reaches it as well.
        m_board = std::make_unique<PtyBoard>();
        // Points COM1 at the new board's terminal before the click, as the device behind the name
        // has changed.
        Register(m_board->slavePath());
        boxes.Clear();
        Click(Form1->btConnect);
        QVERIFY(Form1->ComPort1->Connected());
        Click(Form1->btAIS);
        // Eight characters and the carriage return make nine bytes.
        QCOMPARE(m_board->readExactly(9), std::string("#AIS4004\r"));
        QVERIFY(m_board->write("#!77\r"));
        QTRY_COMPARE(Form1->Series1->YValues.Value(199), 77.0);
    }

    void deviceGoneWhileClosedGivesTheOwnMessage() {
        // The port is closed before the board goes, so this is a failed open and not a hang-up on
        // an open port.
        Form1->ComPort1->Close();
        m_board.reset();
        Register("");
        ModalBoxes boxes;
        Click(Form1->btConnect);
        QVERIFY(!Form1->ComPort1->Connected());
        QCOMPARE(boxes.Seen().last().objectName, QString("InformationBox"));
        // And back again once a device is there.
        m_board = std::make_unique<PtyBoard>();
        Register(m_board->slavePath());
        Form1->ComPort1->Port = "COM1";
        Click(Form1->btConnect);
        QVERIFY(Form1->ComPort1->Connected());
    }

    void secondConsoleCannotTakeThePort() {
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child inherits the whole environment, so it finds the same ports; the extra variable
        // alone sends it into RunSecondConsole.
        env.insert("TOLVANE_SECOND_CONSOLE", "1");
        second.setProcessEnvironment(env);
        second.start(QCoreApplication::applicationFilePath(), {});
        // This console keeps serving while the other one tries.
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
        // Read after the child has ended, so the output is complete.
        const QString out = QString::fromUtf8(second.readAllStandardOutput());
        QVERIFY2(
            out.contains(
                "InformationBox|I can't use that serial port\nChech it's existence and/or if it's free."),
            qPrintable(out));
        QVERIFY2(out.contains("connected=0"), qPrintable(out));
        // The first console must still own a working port after the other one's attempt, so a
        // command is sent through it.
        Click(Form1->btDIL);
        QCOMPARE(m_board->readExactly(9), std::string("#DIL0200\r"));
    }
};

int main(int argc, char** argv) {
    // Decided before an application object exists, because RunSecondConsole creates its own.
    if (qEnvironmentVariableIsSet("TOLVANE_SECOND_CONSOLE")) return RunSecondConsole(argc, argv);
    TApplication application(argc, argv);
    DeviceLossTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "DeviceLossTest.moc"
