/*
 * Checks that an action which ends in a message box acts a single time, though the mouse button or
 * key that began it may still be down. init() opens the console on a pseudo-terminal board and
 * closes the port again, so that sending a command fails and raises the box. The tests then press
 * a scroll arrow, the up arrow or a key, wait longer than auto-repeat needs to set in, and count
 * boxes and steps. Most finish by opening the port again, to see that no command was left waiting
 * for it.
 */
#include <QLineEdit>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest>

#include "link/LastQuery.h"
#include "support/ConsoleOnPty.h"
#include "support/HeldKey.h"
#include "support/ModalBoxes.h"

// One operator action gives at most one command frame and one box, whatever the box does to the
// mouse or keyboard while the action is still going on.
class OperatorSafetyTest : public QObject {
    Q_OBJECT
    std::unique_ptr<PtyBoard> m_board;

    // Opens the port again and says whether anything reached the line within a second.
    bool LineStaysQuietOnceOpen() {
        // A frame held back while the port was closed would go out now. The port stays open
        // afterwards, and the later steps of the callers rely on that.
        Form1->ComPort1->Open();
        return CollectFromConsole(*m_board, 1, 1000).empty();
    }
    // Looks the bar up by its object name below the main window; a name that is not there gives a
    // null pointer, so the rows must spell it exactly.
    QWidget* Bar(const QString& name) { return Form1->Handle()->findChild<QScrollBar*>(name); }
    QWidget* UpArrow() { return Form1->UpDown1->Handle()->findChild<QToolButton*>("Up"); }

private slots:
    void init() {
        // LastQuery is global and outlives the window, so without this a query remembered by one
        // test would still be there in the next.
        std::memset(LastQuery, 0, sizeof LastQuery);
        m_board = OpenConsoleOnBoard();
        // Opened first and then closed, so the window is in its normal state and the missing port
        // is the one reason for the box.
        Form1->ComPort1->Close();
    }
    void cleanup() {
        // The window holds the other end of the pseudo-terminal, so it goes before the board does.
        DestroyMainWindow();
        m_board.reset();
    }

    void pressOnAScrollArrowWithThePortClosedStepsOnce_data() {
        QTest::addColumn<QString>("bar");
        QTest::addColumn<bool>("releasedOverTheBox");
        QTest::addColumn<int>("stepped");
        // The expected values are a single step from where the bars start, 90 and 50; a repeated
        // step would show as 92 or 52.
        QTest::newRow("ScrollBar1, held on") << "ScrollBar1" << false << 91;
        QTest::newRow("ScrollBar1, released over the box") << "ScrollBar1" << true << 91;
        QTest::newRow("ScrollBar2, held on") << "ScrollBar2" << false << 51;
    }
    void pressOnAScrollArrowWithThePortClosedStepsOnce() {
        QFETCH(QString, bar);
        QFETCH(bool, releasedOverTheBox);
        QFETCH(int, stepped);
        auto* widget = static_cast<QScrollBar*>(Bar(bar));
        // Four pixels in from the right edge at half height, which falls on the bar's right arrow.
        const QPoint rightArrow(widget->width() - 4, widget->height() / 2);
        ModalBoxes boxes;
        // The box is modal: the button comes up over it, and the bar never hears of it.
        if (releasedOverTheBox) boxes.onBox = [](QWidget* box) { QTest::mouseRelease(box, Qt::LeftButton); };
        // The box runs its own event loop inside this call, so by the time the press returns the
        // box has been shown and answered, and the counts below need no waiting.
        QTest::mousePress(widget, Qt::LeftButton, {}, rightArrow);
        QCOMPARE(boxes.Seen().size(), 1);
        QCOMPARE(widget->value(), stepped);
        // A scroll bar repeats its step while it believes its arrow is held. One second is time
        // enough for that to begin, so the same two checks are made again after it.
        QTest::qWait(1000);
        QCOMPARE(boxes.Seen().size(), 1);
        QCOMPARE(widget->value(), stepped);
        const auto* label = bar == "ScrollBar1" ? Form1->Label1 : Form1->lbPWM;
        QCOMPARE(label->Caption(), std::to_string(stepped));
        QVERIFY(LineStaysQuietOnceOpen());
        // The button is still down in these rows. Its late release, now with the port open, must
        // not send the command after all.
        if (!releasedOverTheBox) {
            QTest::mouseRelease(widget, Qt::LeftButton, {}, rightArrow);
            QVERIFY(CollectFromConsole(*m_board, 1, 300).empty());
        }
    }

    // The up arrow steps on its own while held; the first step meets a text that does not convert.
    void heldUpArrowWithATextThatDoesNotConvertStepsOnce_data() {
        QTest::addColumn<bool>("releaseAfterTheBox");
        QTest::newRow("held on") << false;
        QTest::newRow("released after the box") << true;
    }
    void heldUpArrowWithATextThatDoesNotConvertStepsOnce() {
        QFETCH(bool, releaseAfterTheBox);
        Form1->lbedTime->SetText("abc");
        ModalBoxes boxes;
        QTest::mousePress(UpArrow(), Qt::LeftButton);
        // Waited for, unlike the scroll bar's box, which was already there when the press
        // returned.
        QTRY_COMPARE(boxes.Seen().size(), 1);
        QCOMPARE(boxes.Seen()[0].text, QString("'abc' is not a valid integer value."));
        // The failed text is replaced by 801, so a further step would succeed without a box and
        // show up as another number in the check after the wait.
        QCOMPARE(Form1->lbedTime->Text(), std::string("801"));
        // The two rows differ in when the release comes: straight after the box, or after a full
        // second of being held.
        if (releaseAfterTheBox) QTest::mouseRelease(UpArrow(), Qt::LeftButton);
        QTest::qWait(1000);
        if (!releaseAfterTheBox) QTest::mouseRelease(UpArrow(), Qt::LeftButton);
        QTest::qWait(200);
        QCOMPARE(boxes.Seen().size(), 1);
        QCOMPARE(Form1->lbedTime->Text(), std::string("801"));
        // The text and the timer are checked apart: the box shows 801, but the step that failed
        // must not have set the timer to it.
        QCOMPARE(Form1->Timer1->Interval(), 1000u);
    }

    // A key held down across the box: its auto-repeats were meant for the action the box cut short.
    void heldKeyWithTheActionFailingActsOnce_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // What one new press makes of the value: one step beyond the value shown, 91 to 92 and 801
        // to 802.
        QTest::addColumn<QString>("pressedAnew");
        QTest::newRow("Right on ScrollBar1") << "ScrollBar1" << int(Qt::Key_Right) << QString() << "91"
                                             << "92";
        QTest::newRow("Up in lbedTime") << "lbedTime" << int(Qt::Key_Up) << "abc"
                                        << "801"
                                        << "802";
    }
    void heldKeyWithTheActionFailingActsOnce() {
        QFETCH(QString, control);
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(QString, pressedAnew);
        QWidget* target =
            control == "lbedTime" ? static_cast<QWidget*>(Form1->lbedTime->Edit()) : Bar(control);
        // The bar's row leaves the text empty, since its box comes from the closed port; the other
        // row needs a text that fails to convert.
        if (!text.isEmpty()) Form1->lbedTime->SetText(text.toStdString());
        // Keys go to the widget with the focus, so it must be set before the key is held.
        target->setFocus();
        ModalBoxes boxes;
        HeldKey held(Form1->Handle(), Qt::Key(key), 600);
        held.Hold();
        // Guards the test itself: if no repeats had been sent, the checks below would pass without
        // showing anything.
        QVERIFY(held.Repeats() > 5);
        QTest::qWait(200);
        QCOMPARE(boxes.Seen().size(), 1);
        const auto shownNow = [&] {
            return control == "lbedTime" ? QString::fromStdString(Form1->lbedTime->Text())
                                         : QString::number(static_cast<QScrollBar*>(target)->value());
        };
        QCOMPARE(shownNow(), shown);
        // Also opens the port, so the new key press below has a place to send its command and
        // raises no box of its own.
        QVERIFY(LineStaysQuietOnceOpen());
        // Pressed anew, the key acts again.
        QTest::keyClick(target, Qt::Key(key));
        // Ignoring the repeats must end with the key's release; a guard that stayed on would leave
        // the old value here.
        QCOMPARE(shownNow(), pressedAnew);
        QCOMPARE(boxes.Seen().size(), 1);
    }
};

TOLVANE_GUI_TEST_MAIN(OperatorSafetyTest)
#include "OperatorSafetyTest.moc"
