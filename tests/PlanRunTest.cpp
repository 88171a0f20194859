/*
 * Runs plans in the real main window and checks its title, its report and the bytes on the wire.
 * The board is either a simulator process or a pty whose far end the test holds, which lets it
 * read each frame sent or drop the line. A plan starts from the log's context menu or through
 * Plans().Run and then advances in the event loop, so the tests wait with the QTRY macros. Form1,
 * the temporary folder and the simulator are shared state, and cleanup takes down the window and
 * the simulator after each test.
 */
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "console/BoardFollowing.h"
#include "console/PlanControl.h"
#include "support/ConsoleFixture.h"
#include "support/ConsoleOnPty.h"
#include "support/ContextMenuPick.h"
#include "support/FileDialogAnswer.h"
#include "support/ModalBoxes.h"

namespace {
QString Title() {
    return QString::fromStdString(Form1->Caption());
}
}  // namespace

// Plans run in the window: from the log's menu, against the simulated board and against a pty the test
// plays, to see what reaches the wire.
class PlanRunTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_folder;
    // Null in the tests that play the board on a pty themselves.
    std::unique_ptr<QProcess> m_sim;

    // Returns an empty path if the file cannot be opened or is written short. QVERIFY cannot be
    // used here, as it returns without a value.
    QString Write(const QString& name, const QByteArray& text) {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) return {};
        return path;
    }
    void OpenOnSimulatedBoard() {
        // The window and the simulator must agree on the folder and on the name COM1. The variable
        // is set before the window exists, so it is in place whenever the port code reads it.
        qputenv("TOLVANE_PORT_DIR", m_folder.path().toLocal8Bit());
        m_sim = std::make_unique<QProcess>();
        m_sim->start(TOLVANE_BOARD_SIM_PATH, {"--port-dir", m_folder.path(), "--name", "COM1"});
        QVERIFY(m_sim->waitForStarted());
        // A started process may not have made its port yet, so its first line of output is awaited
        // before the port is opened.
        QTRY_VERIFY(m_sim->canReadLine());
        CreateMainWindow();
        Form1->ComPort1->Port = "COM1";
        Form1->ComPort1->Open();
        Form1->Following().Opened();
    }
    // at() throws when the report has fewer cases, instead of reading past its end.
    const CaseResult& Case(size_t i) { return Form1->Plans().Report().cases.at(i); }

private slots:
    void initTestCase() { QVERIFY(m_folder.isValid()); }
    // Runs after a failed test too. The window goes first, while the simulator is still there, and
    // the reset makes the pointer null for a following pty test.
    void cleanup() {
        DestroyMainWindow();
        if (m_sim) {
            m_sim->terminate();
            m_sim->waitForFinished();
            m_sim.reset();
        }
    }

    // The operator's way: Run Plan… from the log's menu; the title follows the plan and tells the outcome;
    // Save Plan Report… writes the JUnit report.
    void passingPlanFromTheMenu() {
        OpenOnSimulatedBoard();
        ModalBoxes boxes;
        // The answer is set up before the menu entry is picked, because the pick opens the dialog
        // and the test could not act while it waits there.
        AnswerFileDialog(boxes, TOLVANE_EXAMPLES_DIR "/board-sim.plan");
        const QStringList entries = PickFromContextMenu(Form1->mmResponse->Handle(), "Run Plan…");
        // The entries are those of the menu as it opened: before the first run there is nothing to
        // stop and no report to save.
        QVERIFY(entries.contains("Stop Plan (off)"));
        QVERIFY(entries.contains("Save Plan Report… (off)"));
        QVERIFY(Form1->Plans().Running());
        QTRY_VERIFY(Title().contains("plan board-sim.plan · case \"analog values in their band\" · line"));
        // The whole example plan has to run through, so this allows twice the macro's usual 5
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!Form1->Plans().Running(), 10000);
        QVERIFY2(Title().endsWith("plan board-sim: 5 passed, 0 failed"), qPrintable(Title()));
        // Every case drove the real controls, as the operator's clicks would.
        QCOMPARE(Form1->Label1->Caption(), std::string("90"));
        QCOMPARE(Form1->lbPWM->Caption(), std::string("50"));
        QCOMPARE(Form1->btAutoRepeat->Caption(), std::string("AutoRepeat OFF"));

        const QString xml = m_folder.filePath("report.xml");
        AnswerFileDialog(boxes, xml);
        PickFromContextMenu(Form1->mmResponse->Handle(), "Save Plan Report…");
        QFile report(xml);
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QByteArray text = report.readAll();
        QVERIFY2(text.contains("<testsuite name=\"board-sim\" tests=\"5\" failures=\"0\""), text.constData());
        // "rror" is found in both "Error" and "error".
        for (const ModalBoxes::Box& box : boxes.Seen())
            QVERIFY2(!box.text.contains("rror"), qPrintable(box.text));
    }

    void failures_data() {
        QTest::addColumn<QByteArray>("plan");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("came");
        QTest::newRow("a value out of band")
            << QByteArray("press btDIF\nexpect 1 values in 2000..3000 within 500ms\n")
            << "line 3: expect 1 values in 2000..3000 within 500ms"
            << "outside 2000..3000";
        QTest::newRow("a reply that never comes")
            << QByteArray("press DOL02021\nexpect \"#NEVER\" within 200ms\n")
            << "line 3: expect \"#NEVER\" within 200ms"
            << "#DOL 0202=1 OK";
        QTest::newRow("fewer values than asked for")
            << QByteArray("press AIS\nexpect 2 values in 0..4095 within 300ms\n")
            << "line 3: expect 2 values in 0..4095 within 300ms"
            << "#!";
    }
    void failures() {
        QFETCH(QByteArray, plan);
        QFETCH(QString, message);
        QFETCH(QString, came);
        OpenOnSimulatedBoard();
        // The second case uses another button and expects its own reply, so it can pass only if
        // the run carried on properly after the failure.
        Form1->Plans().Run(Write("failing.plan", "case first\n" + plan +
                                                     "case second\npress DOL02020\n"
                                                     "expect \"#DOL 0202=0 OK\" within 500ms\n")
                               .toStdString());
        QTRY_VERIFY_WITH_TIMEOUT(!Form1->Plans().Running(), 5000);
        QCOMPARE(Form1->Plans().Report().cases.size(), size_t(2));
        QVERIFY(!Case(0).passed);
        QVERIFY2(QString::fromStdString(Case(0).message).contains(message), Case(0).message.c_str());
        QVERIFY2(QString::fromStdString(Case(0).came).contains(came), Case(0).came.c_str());
        // The plan goes on with the next case.
        QVERIFY(Case(1).passed);
        QVERIFY2(Title().endsWith("plan failing: 1 passed, 1 failed"), qPrintable(Title()));
    }

    // A refused plan sends nothing and leaves the window as it was.
    void refusedPlanSendsNothing() {
        auto board = OpenConsoleOnBoard();
        // The first line is a good step and the error is on the second. Silence on the wire shows
        // that the plan is read to its end before any step runs.
        const QString path = Write("refused.plan", "press DOL02021\nservo 181\n");
        ModalBoxes boxes;
        AnswerFileDialog(boxes, path);
        PickFromContextMenu(Form1->mmResponse->Handle(), "Run Plan…");
        // The file dialog counts as a box, so the refusal is the second one, at index 1. The list
        // keeps growing, which makes the next refusal number 4, at index 3.
        QTRY_COMPARE(boxes.Seen().size(), 2);
        QVERIFY2(boxes.Seen()[1].text.contains("refused.plan:2: "), qPrintable(boxes.Seen()[1].text));
        QVERIFY(!Form1->Plans().Running());
        QCOMPARE(board->readAvailable(std::chrono::milliseconds(200)), std::string());

        // A good plan with no port open is refused too, as every step would fail.
        Form1->ComPort1->Close();
        AnswerFileDialog(boxes, TOLVANE_EXAMPLES_DIR "/board-sim.plan");
        PickFromContextMenu(Form1->mmResponse->Handle(), "Run Plan…");
        QTRY_COMPARE(boxes.Seen().size(), 4);
        QVERIFY2(boxes.Seen()[3].text.contains("open its port with Open COMx first"),
                 qPrintable(boxes.Seen()[3].text));
        // Neither refusal may leave a report behind, not even an empty one.
        QVERIFY(!Form1->Plans().HasReport());
    }

    // Stop Plan stops at once: not a frame more, the plan's AutoRepeat included.
    void stopInTheMiddle() {
        auto board = OpenConsoleOnBoard();
        // A thousand passes of 30 ms last about 30 seconds, so the plan is sure to be in its loop
        // when it is stopped.
        Form1->Plans().Run(
            Write("long.plan",
                  "case long\npress AIS\nrepeat on 20\nloop 1000\npress DIL0200\nwait 30ms\nend\n")
                .toStdString());
        const std::string sent = CollectFromConsole(*board, 60);
        QVERIFY2(sent.find("#AIS4004\r") != std::string::npos && sent.find("#DIL0200\r") != std::string::npos,
                 sent.c_str());
        PickFromContextMenu(Form1->mmResponse->Handle(), "Stop Plan");
        QVERIFY(!Form1->Plans().Running());
        // Drops what was sent before the stop, so that the next read sees later frames alone.
        board->readAvailable(std::chrono::milliseconds(0));
        // Waits with the event loop running, since a plain sleep would hold back the very timers
        // under test. In 300 ms a live loop would make about ten passes and AutoRepeat about
        // fifteen sends.
        QTest::qWait(300);
        QCOMPARE(board->readAvailable(std::chrono::milliseconds(0)), std::string());
        QCOMPARE(Form1->btAutoRepeat->Caption(), std::string("AutoRepeat OFF"));
        QCOMPARE(Form1->Plans().Report().cases.size(), size_t(1));
        QVERIFY2(Case(0).message.find("stopped") != std::string::npos, Case(0).message.c_str());
        QVERIFY2(Title().endsWith("plan long: 0 passed, 1 failed"), qPrintable(Title()));
    }

    // The board lost in the middle fails the running case; the next one waits for the board, which the
    // window shows.
    void boardLostInTheMiddle() {
        auto board = OpenConsoleOnBoard();
        // Tells the window that its port is open, as for the simulated board, because this test
        // needs the loss noticed.
        Form1->Following().Opened();
        Form1->Plans().Run(
            Write("lost.plan", "case first\npress DIL0200\nwait 5s\ncase second\npress DIL0200\n")
                .toStdString());
        // The frame is nine bytes with its carriage return. Reading it first puts the loss inside
        // the 5 second wait, after the press.
        QCOMPARE(board->readExactly(9), std::string("#DIL0200\r"));
        // Closing the master end hangs up the console's side of the pty, much as a pulled cable
        // would.
        board->closeMaster();
        QTRY_COMPARE(Form1->Plans().Report().cases.size(), size_t(1));
        QVERIFY(!Case(0).passed);
        QVERIFY2(Case(0).message.find("board lost") != std::string::npos, Case(0).message.c_str());
        QVERIFY(Form1->Plans().Running());
        QTRY_VERIFY2(Title().contains("case \"second\" · waiting for the board"), qPrintable(Title()));
        // Ends the run instead of waiting for a board that will not return. The waiting case still
        // gets its result, which makes two.
        Form1->Plans().Stop();
        QCOMPARE(Form1->Plans().Report().cases.size(), size_t(2));
    }
};

TOLVANE_GUI_TEST_MAIN(PlanRunTest)
#include "PlanRunTest.moc"
