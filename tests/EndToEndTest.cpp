/*
 * Clicks and types on the console's own widgets and checks its log, chart and trace against a
 * simulated board running as a separate process. Before a test, init() starts the board, creates
 * the main window and opens the port through the Setup dialog; cleanup() takes these down again.
 * The tests act on the global Form1 and read results back from its log, so a line count has to be
 * taken before an act for its answer to be found after it. One temporary folder serves the whole
 * run, and each test starts its board there anew under the same name.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "console/TraceControl.h"
#include "platform/views/TraceWindow.h"
#include "support/ConsoleFixture.h"
#include "support/ModalBoxes.h"

namespace {
// Decodes as Latin-1, one character for each byte, so control and high bytes in a reply survive
// the comparison. A `first` at or past the end gives an empty list.
QStringList LogLinesFrom(int first) {
    QStringList lines;
    TStrings* log = Form1->mmResponse->Lines();
    for (int i = first; i < log->Count(); ++i) lines.append(QString::fromLatin1(log->Strings(i)));
    return lines;
}
}  // namespace

// The console against the simulated board on a pty, driven as an operator drives it.
class EndToEndTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_folder;
    // Holds a board only once it has announced its port; one that fails earlier is destroyed with
    // the local pointer in StartBoard().
    std::vector<std::unique_ptr<QProcess>> m_boards;
    std::unique_ptr<ModalBoxes> m_boxes;
    // The port to choose in the next Setup dialog; empty leaves the dialog's own choice as it is.
    QString m_pickPort;

    // Returns only after the board has printed its port line, so the port is there before the
    // console tries to open it. A failing QVERIFY leaves this helper alone, not the test that
    // called it.
    void StartBoard(const QString& name, const QStringList& options = {}) {
        auto board = std::make_unique<QProcess>();
        board->start(TOLVANE_BOARD_SIM_PATH,
                     QStringList{"--port-dir", m_folder.path(), "--name", name} + options);
        QVERIFY(board->waitForStarted());
        QTRY_VERIFY(board->canReadLine());
        QVERIFY(board->readLine().startsWith("tolvane-board-sim: " + name.toLatin1() + " -> /dev/pts/"));
        m_boards.push_back(std::move(board));
    }
    void Click(TButton* button) { QTest::mouseClick(button->Handle(), Qt::LeftButton); }
    // Waits for the board's answer to the last command and returns it.
    QString Answer(int linesBefore) {
        // QTRY_VERIFY returns without a value on failure, which a function returning QString can't
        // do, so the lambda takes that return. After a timeout value(0) then gives an empty
        // string.
        [&] { QTRY_VERIFY(Form1->mmResponse->Lines()->Count() > linesBefore); }();
        return LogLinesFrom(linesBefore).value(0);
    }

private slots:
    void init() {
        QVERIFY(m_folder.isValid());
        // The same folder that StartBoard() passes as --port-dir, set before the window exists.
        qputenv("TOLVANE_PORT_DIR", m_folder.path().toLocal8Bit());
        StartBoard("COM1");
        CreateMainWindow();
        m_pickPort.clear();
        m_boxes = std::make_unique<ModalBoxes>();
        m_boxes->onBox = [this](QWidget* box) {
            if (box->windowTitle() == "Setup" && !m_pickPort.isEmpty()) {
                auto* ports = box->findChild<QComboBox*>("Port");
                ports->setCurrentIndex(ports->findText(m_pickPort));
            }
        };
        // The operator opens the port: Open COMx, then Enter in the Setup dialog.
        Click(Form1->btConnect);
        QVERIFY(Form1->ComPort1->Connected());
    }
    void cleanup() {
        // The console goes before its board, so the port's far end is still there while the window
        // is torn down.
        m_boxes.reset();
        DestroyMainWindow();
        for (auto& board : m_boards) {
            // Asks the process to end and allows it five seconds; destroying a QProcess that still
            // runs kills it, so clear() leaves no board behind for the next test.
            board->terminate();
            board->waitForFinished(5000);
        }
        m_boards.clear();
    }

    void everyControlReachesTheBoard() {
        // The order matters: each btDIL reads back what the btDOL click before it set, 1 and then
        // 0, and btDIF follows bfDOF. Its pattern accepts 994 to 1006, as the measured value may
        // differ a little from run to run.
        const struct {
            TButton* button;
            const char* answer;
        } buttons[] = {{Form1->btDOL_1, "^#DOL 0202=1 OK$"},
                       {Form1->btDIL, "^#!1$"},
                       {Form1->btDOL_0, "^#DOL 0202=0 OK$"},
                       {Form1->btDIL, "^#!0$"},
                       {Form1->bfDOF, "^#DOF servo=8192 period=4096 OK$"},
                       {Form1->btDIF, "^#!(99[4-9]|100[0-6])$"},
                       {Form1->btAIS, "^#!\\d+$"}};
        for (const auto& [button, answer] : buttons) {
            const int before = Form1->mmResponse->Lines()->Count();
            Click(button);
            const QString line = Answer(before);
            QVERIFY2(QRegularExpression(answer).match(line).hasMatch(), qPrintable(line));
        }
        // The AIS reading stands at the chart's right edge.
        const int reading = LogLinesFrom(Form1->mmResponse->Lines()->Count() - 1)[0].mid(2).toInt();
        // mid(2) has cut the "#!" from the last log line, the reply to btAIS, which is the table's
        // last button.
        QVERIFY(reading >= 0 && reading <= 4095);
        QCOMPARE(Form1->Series1->YValues.Value(199), double(reading));

        // Each key gets a fresh count, so Answer() returns the reply to that key and not to the
        // one before.
        int before = Form1->mmResponse->Lines()->Count();
        Form1->ScrollBar1->Handle()->setFocus();
        QTest::keyClick(Form1->ScrollBar1->Handle(), Qt::Key_Right);
        QCOMPARE(Answer(before), QString("#DOF servo=1511 period=10000 OK"));
        before = Form1->mmResponse->Lines()->Count();
        QTest::keyClick(Form1->ScrollBar1->Handle(), Qt::Key_Home);
        QCOMPARE(Answer(before), QString("#DOF servo=500 period=10000 OK"));
        before = Form1->mmResponse->Lines()->Count();
        Form1->ScrollBar2->Handle()->setFocus();
        QTest::keyClick(Form1->ScrollBar2->Handle(), Qt::Key_End);
        QCOMPARE(Answer(before), QString("#PWM duty=100% OK"));
        QCOMPARE(Form1->lbPWM->Caption(), std::string("100"));
    }

    void autoRepeatDrawsARollingTrace() {
        Click(Form1->btAIS);
        // Selecting the text first makes the typed digits replace the old interval instead of
        // adding to it.
        Form1->lbedTime->Edit()->selectAll();
        QTest::keyClicks(Form1->lbedTime->Edit(), "25");
        Click(Form1->btAutoRepeat);
        QCOMPARE(Form1->btAutoRepeat->Caption(), std::string("AutoRepeat ON"));
        // 40 replies: the trace has moved 40 places and carries readings, not start-up zeros.
        QTRY_VERIFY_WITH_TIMEOUT(Form1->mmResponse->Lines()->Count() >= 41, 10000);
        Click(Form1->btAutoRepeat);
        QSet<double> readings;
        // The chart has 200 places and new readings enter at 199, so 40 replies fill 160 to 199.
        // The set merges equal readings, so the check below needs at least six different ones.
        for (int k = 160; k < 200; ++k) readings.insert(Form1->Series1->YValues.Value(k));
        QVERIFY(!readings.contains(0.0));
        QVERIFY2(readings.size() > 5, "the sine and its noise vary");
        QTRY_COMPARE(DrawnValue(199), Form1->Series1->YValues.Value(199));
    }

    // The trace, opened by the shortcut, follows the board's sine as the chart does, from the same
    // frames: two seconds of a sine of eight cover a good part of its swing.
    void traceFollowsTheSine() {
        // Shortcuts reach only an active window, so the key waits for activation.
        Form1->Handle()->activateWindow();
        QTRY_VERIFY(Form1->Handle()->isActiveWindow());
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : Form1->Handle(),
                        Qt::Key_T, Qt::ControlModifier);
        TraceWindow* trace = Form1->Trace().Live();
        QVERIFY(trace);
        QTRY_VERIFY(trace->isVisible());
        Click(Form1->btAIS);
        Form1->lbedTime->Edit()->selectAll();
        QTest::keyClicks(Form1->lbedTime->Edit(), "20");
        Click(Form1->btAutoRepeat);
        QTest::qWait(2500);
        Click(Form1->btAutoRepeat);
        // Lets replies still on their way arrive, so that the chart and the history are compared
        // at rest.
        QTest::qWait(100);
        // Without a follow width the statistics cover the whole history, which the comparison of
        // the counts below relies on.
        trace->SetFollowWidth(std::nullopt);
        const TraceHistory& h = Form1->Trace().History();
        QVERIFY2(h.Count() >= 40, qPrintable(QString::number(h.Count())));
        QCOMPARE(double(h.Value(h.End() - 1)), Form1->Series1->YValues.Value(199));
        QCOMPARE(double(h.Value(h.End() - 2)), Form1->Series1->YValues.Value(198));
        const TraceStatistics& s = trace->View().Statistics();
        QCOMPARE(s.count, h.Count());
        // The bounds come to 436 and 3660: a swing of 1600 around 2048, with 12 more on either
        // side.
        QVERIFY2(s.min >= 2048 - 1600 - 12 && s.max <= 2048 + 1600 + 12,
                 qPrintable(QString("%1..%2").arg(s.min).arg(s.max)));
        QVERIFY2(s.peakToPeak > 500, qPrintable(QString::number(s.peakToPeak)));
        // Opening the port is a mark, at its time.
        QVERIFY(!h.Marks().empty());
        QCOMPARE(h.Marks().front().kind, TraceHistory::MarkKind::PortOpened);
    }

    void reconnectWhileTheBoardStreams() {
        StartBoard("SIM2", {"--stream", "2000"});
        m_pickPort = "SIM2";
        Click(Form1->btConnect);
        QCOMPARE(Form1->ComPort1->Port, std::string("SIM2"));
        QTRY_VERIFY(Form1->mmResponse->Lines()->Count() > 200);
        Click(Form1->btConnect);
        QVERIFY(Form1->ComPort1->Connected());
        const int afterReconnect = Form1->mmResponse->Lines()->Count();
        // More than 200 new lines are enough to push the earlier values out of the chart's 200
        // places before they are checked below.
        QTRY_VERIFY(Form1->mmResponse->Lines()->Count() > afterReconnect + 200);
        // Every line a stream frame, but at most the one that spans the reconnect.
        const QRegularExpression frame("^#!\\d{4}$");
        int odd = 0;
        // Starts at 1 to pass over the line the log holds before any reply.
        for (const QString& line : LogLinesFrom(1)) odd += frame.match(line).hasMatch() ? 0 : 1;
        QVERIFY2(odd <= 1, qPrintable(QString::number(odd)));
        for (int k = 0; k < 200; ++k) {
            const double value = Form1->Series1->YValues.Value(k);
            // The range of a four-digit frame; a start-up zero left in the chart would fail here.
            QVERIFY(value >= 1000 && value <= 9999);
        }
    }

    void closingTheWindowReleasesThePort() {
        Click(Form1->btAIS);
        // Two lines are the log's first line and the one reply, so the port has been in use when
        // the window closes.
        QTRY_COMPARE(Form1->mmResponse->Lines()->Count(), 2);
        Form1->Close();
        DestroyMainWindow();
        // A second port object opening the same name shows that the window let go of it. cleanup()
        // calls DestroyMainWindow() once more after this.
        TComPort next(nullptr);
        next.Port = "COM1";
        next.Open();
        QVERIFY(next.Connected());
    }
};

TOLVANE_GUI_TEST_MAIN(EndToEndTest)
#include "EndToEndTest.moc"
