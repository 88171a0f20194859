/*
 * Works the console's buttons and scroll bars and compares the exact bytes that come out at the
 * board's end of the line. Each test, and each data row, starts from a fresh window and board made
 * in init(), with LastQuery emptied. A test acts on Form1, reads the expected number of bytes with
 * Received(), and uses LineIsQuiet() where it must show that nothing more was sent. LastQuery is
 * checked beside the bytes, as some commands fill it and others leave it alone.
 */
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

#include "link/LastQuery.h"
#include "support/ConsoleOnPty.h"
#include "support/ModalBoxes.h"

using namespace std::chrono_literals;

// The console on one end of a pseudo-terminal, the test playing the board on the other.
class CommandsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<PtyBoard> m_board;

    QByteArray Received(size_t n) { return QByteArray::fromStdString(m_board->readExactly(n, 2000ms)); }
    bool LineIsQuiet() { return m_board->readAvailable(100ms).empty(); }
    void Click(const char* name) {
        QTest::mouseClick(Form1->Handle()->findChild<QPushButton*>(name), Qt::LeftButton);
    }

private slots:
    void init() {
        // LastQuery is a global that outlives the window, so text left by one test could pass for
        // the next one's.
        std::memset(LastQuery, 0, sizeof LastQuery);
        m_board = OpenConsoleOnBoard();
        QVERIFY(LineIsQuiet());
    }
    void cleanup() {
        // The console goes first, so that it lets go of the line while the board's end is still
        // there.
        DestroyMainWindow();
        m_board.reset();
    }

    void buttonsSendTheirFrames_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("lastQuery");
        // The DIL, DIF and AIS frames are kept as the last query; after DOL and DOF it stays
        // empty.
        QTest::newRow("btDOL_1") << "btDOL_1" << QByteArray("#DOL02021\r") << QByteArray();
        QTest::newRow("btDOL_0") << "btDOL_0" << QByteArray("#DOL02020\r") << QByteArray();
        QTest::newRow("btDIL") << "btDIL" << QByteArray("#DIL0200\r") << QByteArray("#DIL0200\r");
        QTest::newRow("bfDOF") << "bfDOF" << QByteArray("#DOF2020001000\r") << QByteArray();
        QTest::newRow("btDIF") << "btDIF" << QByteArray("#DIF10\r") << QByteArray("#DIF10\r");
        QTest::newRow("btAIS") << "btAIS" << QByteArray("#AIS4004\r") << QByteArray("#AIS4004\r");
    }
    void buttonsSendTheirFrames() {
        QFETCH(QString, button);
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, lastQuery);
        Click(qPrintable(button));
        QCOMPARE(Received(size_t(frame.size())), frame);
        QVERIFY(LineIsQuiet());
        QCOMPARE(QByteArray(LastQuery), lastQuery);
        // The same bytes at every press; Space on the focused button clicks too.
        auto* widget = Form1->Handle()->findChild<QPushButton*>(button);
        widget->setFocus();
        QTest::keyClick(widget, Qt::Key_Space);
        QCOMPARE(Received(size_t(frame.size())), frame);
    }

    void directSendKeepsTheLastQuery() {
        Click("btDIL");
        Click("btDOL_1");
        // Nine bytes plus ten, with nothing between the two frames.
        QCOMPARE(Received(19), QByteArray("#DIL0200\r#DOL02021\r"));
        QCOMPARE(QByteArray(LastQuery), QByteArray("#DIL0200\r"));
    }

    void servoScrollBar_data() {
        QTest::addColumn<int>("position");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("0") << 0 << QByteArray("#DOF2001F42710\r");
        QTest::newRow("9 gives 599") << 9 << QByteArray("#DOF2002572710\r");
        QTest::newRow("10 gives 611") << 10 << QByteArray("#DOF2002632710\r");
        QTest::newRow("91") << 91 << QByteArray("#DOF2005E72710\r");
        QTest::newRow("180 gives 2499") << 180 << QByteArray("#DOF2009C32710\r");
    }
    void servoScrollBar() {
        QFETCH(int, position);
        QFETCH(QByteArray, frame);
        // Setting the position from code must have the full effect of a move: one frame out and
        // the number in Label1.
        Form1->ScrollBar1->SetPosition(position);
        QCOMPARE(Received(15), frame);
        QCOMPARE(Form1->Label1->Caption(), std::to_string(position));
        QVERIFY(LineIsQuiet());
    }

    void pwmScrollBar_data() {
        QTest::addColumn<int>("position");
        QTest::addColumn<QByteArray>("frame");
        // The bar starts at 50, as the step test below relies on, so each row here is a real
        // change.
        QTest::newRow("0") << 0 << QByteArray("#PWM300000\r");
        QTest::newRow("1") << 1 << QByteArray("#PWM300010\r");
        QTest::newRow("51") << 51 << QByteArray("#PWM300510\r");
        QTest::newRow("100") << 100 << QByteArray("#PWM301000\r");
    }
    void pwmScrollBar() {
        QFETCH(int, position);
        QFETCH(QByteArray, frame);
        Form1->ScrollBar2->SetPosition(position);
        QCOMPARE(Received(11), frame);
        QCOMPARE(Form1->lbPWM->Caption(), std::to_string(position));
    }

    void operatorStepsSendOneFrameEachAndStopsAtTheEnds() {
        QWidget* bar = Form1->ScrollBar2->Handle();
        bar->setFocus();
        // From 50, Right gives 51 and PageDown gives 52, so the page step is one as well. Two
        // frames of 11 bytes make the 22.
        QTest::keyClick(bar, Qt::Key_Right);
        QTest::keyClick(bar, Qt::Key_PageDown);
        QCOMPARE(Received(22), QByteArray("#PWM300510\r#PWM300520\r"));
        QTest::keyClick(bar, Qt::Key_End);
        QCOMPARE(Received(11), QByteArray("#PWM301000\r"));
        QTest::keyClick(bar, Qt::Key_Right);  // already at the end
        QTest::keyClick(bar, Qt::Key_End);
        // A frame follows a change of value, not a key press.
        QVERIFY(LineIsQuiet());
        QCOMPARE(Form1->lbPWM->Caption(), std::string("100"));
        // A click on the arrow steps by one as well.
        auto* qbar = static_cast<QScrollBar*>(bar);
        qbar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        QCOMPARE(Received(11), QByteArray("#PWM300990\r"));
    }

    void failedWriteShowsTheErrorAfterTheVisibleChanges() {
        Form1->ComPort1->Close();
        // Has to exist before the click, since a modal error box would otherwise wait for an
        // answer that nobody gives.
        ModalBoxes boxes;
        Click("btAIS");
        Form1->ScrollBar1->SetPosition(9);
        QCOMPARE(boxes.Seen().size(), 2);
        for (const auto& box : boxes.Seen()) {
            // 9 is EBADF on Linux, the error for a descriptor that is not open.
            QCOMPARE(box.text, QString("WriteFile function failed (win error code: 9)"));
            QCOMPARE(box.icon, QMessageBox::Critical);
        }
        // The query and the label hold the new values although both writes failed, so a failure
        // must not hold them back.
        QCOMPARE(QByteArray(LastQuery), QByteArray("#AIS4004\r"));
        QCOMPARE(Form1->Label1->Caption(), std::string("9"));
        QVERIFY(LineIsQuiet());
    }
};

TOLVANE_GUI_TEST_MAIN(CommandsTest)
#include "CommandsTest.moc"
