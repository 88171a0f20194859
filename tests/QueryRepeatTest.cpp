/*
 * Drives the console's main window with simulated clicks and keys while a pty stands in for the
 * board, and checks how the last query is sent again on timer ticks. The ticks send what the
 * global LastQuery holds, and the timer's interval is set from the number in the edit, both when
 * repeat is switched on and at each up or down step. Window and board are opened anew for each
 * test function and data row, and LastQuery is cleared with them because it outlives the window.
 */
#include <unistd.h>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include "link/LastQuery.h"
#include "support/ConsoleOnPty.h"
#include "support/ModalBoxes.h"

using namespace std::chrono_literals;

namespace {
// Takes the second field of statm, the resident set in pages, and scales it by the page size: with
// 4096-byte pages, 2500 pages give 10000 KiB. An unreadable file or a short line gives 0.
long ResidentKiB() {
    QFile status("/proc/self/statm");
    if (!status.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}
}  // namespace

class QueryRepeatTest : public QObject {
    Q_OBJECT
    std::unique_ptr<PtyBoard> m_board;

    void ClickRepeat() { QTest::mouseClick(Form1->btAutoRepeat->Handle(), Qt::LeftButton); }
    // Selecting the old text first makes the first key replace it. The comparison catches
    // characters the edit did not accept; a mismatch marks the test failed but returns only from
    // this helper.
    void TypeInterval(const QString& text) {
        auto* edit = Form1->lbedTime->Edit();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QCOMPARE(edit->text(), text);
    }
    void Arrow(Qt::Key key) { QTest::keyClick(Form1->lbedTime->Edit(), key); }
    std::string Caption() { return Form1->btAutoRepeat->Caption(); }
    std::string Collect(size_t n, std::chrono::milliseconds deadline = 3000ms) {
        return CollectFromConsole(*m_board, n, int(deadline.count()));
    }

private slots:
    void init() {
        // Clears the whole array, not just its first byte, so a query recorded by an earlier test
        // cannot be sent by this one's ticks.
        std::memset(LastQuery, 0, sizeof LastQuery);
        m_board = OpenConsoleOnBoard();
    }
    // The window goes first, so the console is no longer using the pty when the board's end is
    // released.
    void cleanup() {
        DestroyMainWindow();
        m_board.reset();
    }

    void repeatsTheLastQueryOnTicksOnly() {
        QTest::mouseClick(Form1->btAIS->Handle(), Qt::LeftButton);
        QCOMPARE(m_board->readExactly(9), std::string("#AIS4004\r"));
        TypeInterval("40");
        ClickRepeat();
        QCOMPARE(Caption(), std::string("AutoRepeat ON"));
        QCOMPARE(Form1->Timer1->Interval(), 40u);
        QVERIFY(Form1->Timer1->Active());
        QVERIFY2(m_board->readAvailable(0ms).empty(), "nothing is sent at the click");
        // Three frames of 9 bytes make 27. Collect may return more than it was asked for when
        // another tick lands, hence the substr.
        QCOMPARE(Collect(27).substr(0, 27), std::string("#AIS4004\r#AIS4004\r#AIS4004\r"));
        // Another query button replaces what the ticks send.
        QTest::mouseClick(Form1->btDIF->Handle(), Qt::LeftButton);
        std::string line;
        // Ticks with the old query may still be on their way, so bytes are gathered in up to 100
        // small portions until three DIF frames stand back to back.
        for (int i = 0; i < 100 && line.find("#DIF10\r#DIF10\r#DIF10\r") == std::string::npos; ++i)
            line += Collect(1);
        QVERIFY(line.find("#DIF10\r#DIF10\r#DIF10\r") != std::string::npos);
        // The last AIS frame must lie before the first DIF frame: once the new query has gone out,
        // the old one does not come back.
        QVERIFY(line.rfind("#AIS") == std::string::npos || line.rfind("#AIS") < line.find("#DIF10\r"));
        // Output commands are never repeated.
        QTest::mouseClick(Form1->btDOL_1->Handle(), Qt::LeftButton);
        ClickRepeat();
        QCOMPARE(Caption(), std::string("AutoRepeat OFF"));
        QVERIFY(!Form1->Timer1->Active());
        const std::string tail = Collect(1000, 100ms);
        // The letter O occurs in the DOL frame but not in #DIF10, whose last character is a zero,
        // so counting it counts DOL frames even with late DIF frames in the tail.
        QCOMPARE(std::count(tail.begin(), tail.end(), 'O'), 1);  // the one DOL frame
        // 150 ms is more than three intervals of 40 ms, so a timer that was still running would
        // show up here.
        QVERIFY(Collect(1, 150ms).empty());
        // The DOL click left the recorded query alone; only the query buttons clicked before it
        // show in LastQuery.
        QCOMPARE(QByteArray(LastQuery), QByteArray("#DIF10\r"));
    }

    void ticksWithNothingRecordedSendNothing() {
        TypeInterval("20");
        ClickRepeat();
        QVERIFY(Form1->Timer1->Active());
        // About seven ticks of 20 ms fit into the wait, each finding LastQuery empty.
        QVERIFY(Collect(1, 150ms).empty());
    }

    // A step sets the interval from the number shown before the step and then changes the text.
    // Starting at 800, the first Up gives interval 800 and text 801, the second gives 801 and 802.
    void intervalRunsOneStepBehindTheEdit() {
        ClickRepeat();
        QCOMPARE(Form1->Timer1->Interval(), 800u);
        Arrow(Qt::Key_Up);
        QCOMPARE(Form1->lbedTime->Text(), std::string("801"));
        QCOMPARE(Form1->Timer1->Interval(), 800u);
        Arrow(Qt::Key_Up);
        QCOMPARE(Form1->lbedTime->Text(), std::string("802"));
        QCOMPARE(Form1->Timer1->Interval(), 801u);
        // The arrow button takes the same path as the keys: the interval becomes the 802 that was
        // shown, and the text drops to 801.
        QTest::mouseClick(Form1->UpDown1->Handle()->findChild<QToolButton*>("Down"), Qt::LeftButton);
        QCOMPARE(Form1->Timer1->Interval(), 802u);
        QCOMPARE(Form1->lbedTime->Text(), std::string("801"));
        // Off and on again reads the edit afresh, so the interval catches up with the 801 on
        // screen.
        ClickRepeat();
        ClickRepeat();
        QCOMPARE(Form1->Timer1->Interval(), 801u);
        // A typed number is taken at the next step; at the lower end the step still asks.
        TypeInterval("20");
        Arrow(Qt::Key_Down);
        QCOMPARE(Form1->Timer1->Interval(), 20u);
        QCOMPARE(Form1->lbedTime->Text(), std::string("20"));
        // Steps while off set the interval too; the timer stays off.
        ClickRepeat();
        Arrow(Qt::Key_Up);
        QCOMPARE(Form1->Timer1->Interval(), 20u);
        QVERIFY(!Form1->Timer1->Active());
    }

    void switchingOn_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("converts");
        QTest::addColumn<quint32>("interval");
        QTest::addColumn<bool>("ticking");
        QTest::newRow("800") << "800" << true << 800u << true;
        QTest::newRow("leading spaces") << "  250" << true << 250u << true;
        QTest::newRow("hexadecimal") << "$FA" << true << 250u << true;
        QTest::newRow("zero: on, but no ticks") << "0" << true << 0u << false;
        // The number is taken as unsigned 32-bit, so -1 wraps to 4294967295 ms, which is 49.7
        // days.
        QTest::newRow("-1: about 50 days") << "-1" << true << 4294967295u << true;
        // Leading spaces convert but a trailing one does not. Text that fails to convert leaves
        // the interval reading 1000 and the timer stopped.
        QTest::newRow("trailing space") << "250 " << false << 1000u << false;
        QTest::newRow("letters") << "abc" << false << 1000u << false;
        QTest::newRow("empty") << "" << false << 1000u << false;
    }
    void switchingOn() {
        QFETCH(QString, text);
        QFETCH(bool, converts);
        QFETCH(quint32, interval);
        QFETCH(bool, ticking);
        // The text is set directly because typing an empty string would leave the old number in
        // the edit.
        Form1->lbedTime->SetText(text.toStdString());
        ModalBoxes boxes;
        ClickRepeat();
        // The caption turns to ON even when the text does not convert and the timer stays off, so
        // the next click is a switch-off in each row.
        QCOMPARE(Caption(), std::string("AutoRepeat ON"));
        QCOMPARE(Form1->Timer1->Interval(), interval);
        QCOMPARE(Form1->Timer1->Active(), ticking);
        if (converts) {
            QCOMPARE(boxes.Seen().size(), 0);
        } else {
            QCOMPARE(boxes.Seen().size(), 1);
            QCOMPARE(boxes.Seen()[0].text, "'" + text + "' is not a valid integer value.");
            QVERIFY(!Form1->Timer1->Enabled());
        }
        ClickRepeat();
        QCOMPARE(Caption(), std::string("AutoRepeat OFF"));
        QVERIFY(!Form1->Timer1->Active());
    }

    // The step starts from the number the interval is set from, read the same way.
    void stepStartsFromTheTypedInterval_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("key");
        QTest::addColumn<quint32>("interval");
        QTest::addColumn<QString>("shown");
        QTest::newRow("leading spaces") << "  250" << int(Qt::Key_Up) << 250u << "251";
        QTest::newRow("hexadecimal") << "$FA" << int(Qt::Key_Down) << 250u << "249";
        // The interval takes the typed number as it is, while the step is held to the range 20 to
        // 2000: 3000 gives interval 3000, but the text ends at 2000.
        QTest::newRow("above Max") << "3000" << int(Qt::Key_Up) << 3000u << "2000";
        // As unsigned 32-bit, -5 is 4294967291. For the step it is first raised to the minimum 20,
        // and one Up makes that 21.
        QTest::newRow("below Min") << "-5" << int(Qt::Key_Up) << 4294967291u << "21";
    }
    void stepStartsFromTheTypedInterval() {
        QFETCH(QString, text);
        QFETCH(int, key);
        QFETCH(quint32, interval);
        QFETCH(QString, shown);
        TypeInterval(text);
        Arrow(Qt::Key(key));
        QCOMPARE(Form1->Timer1->Interval(), interval);
        QCOMPARE(QString::fromStdString(Form1->lbedTime->Text()), shown);
    }

    // With unreadable text the interval keeps its 800 and the timer runs on, while the step counts
    // from the last good position, 800, and overwrites the bad text with 801.
    void stepWithBadTextShowsTheErrorAndStillSteps() {
        ClickRepeat();
        Form1->lbedTime->SetText("12x");
        ModalBoxes boxes;
        Arrow(Qt::Key_Up);
        QCOMPARE(boxes.Seen().size(), 1);
        QCOMPARE(boxes.Seen()[0].text, QString("'12x' is not a valid integer value."));
        QCOMPARE(Form1->Timer1->Interval(), 800u);
        QVERIFY(Form1->Timer1->Active());
        QCOMPARE(Form1->lbedTime->Text(), std::string("801"));
    }

    // Ten seconds of failing ticks every 20 ms with the port closed and the first box left open.
    void failingTicksKeepOneBoxOnScreen() {
        QTest::mouseClick(Form1->btAIS->Handle(), Qt::LeftButton);
        QCOMPARE(m_board->readExactly(9), std::string("#AIS4004\r"));
        Form1->ComPort1->Close();
        Form1->lbedTime->SetText("20");
        ModalBoxes boxes;
        QElapsedTimer open;
        long rssAtStart = 0;
        int probes = 0;
        QTimer probe;  // the GUI keeps serving other events meanwhile
        connect(&probe, &QTimer::timeout, [&] { ++probes; });
        probe.start(100);
        // The clock starts when the first box is asked about and is not restarted, so that box
        // stays open for ten seconds and later ones are answered at once. The memory baseline is
        // taken after one second, when the cost of showing the first box has already been paid.
        boxes.answerWhen = [&] {
            if (!open.isValid()) open.start();
            if (rssAtStart == 0 && open.elapsed() > 1000) rssAtStart = ResidentKiB();
            return open.elapsed() > 10000;
        };
        const int before = Application->SuppressedErrors();
        ClickRepeat();
        // A second box proves that errors are shown again once the first is closed. The 30 s limit
        // leaves room for the ten seconds the first box stays open.
        QTRY_VERIFY_WITH_TIMEOUT(boxes.Seen().size() >= 2, 30000);
        QCOMPARE(boxes.MostOpenAtOnce(), 1);
        QCOMPARE(boxes.Seen()[0].text, QString("WriteFile function failed (win error code: 9)"));
        // Ten seconds of 20 ms ticks allow about 500 failures; asking for more than 100 leaves
        // slack for a slow machine. The counter is compared with its value before the click
        // because it runs on across tests.
        QVERIFY2(Application->SuppressedErrors() - before > 100, "the ticks went on under the box");
        // The 100 ms probe could fire about 100 times while the box is open, so more than 20 shows
        // that the event loop was not starved.
        QVERIFY2(probes > 20, qPrintable(QString::number(probes)));
        const long grown = ResidentKiB() - rssAtStart;
        QVERIFY2(grown < 4096, qPrintable(QString("grew by %1 KiB").arg(grown)));
        // With the box closed the operator goes on: repeat off, port open, a query gets out.
        boxes.answerWhen = nullptr;
        ClickRepeat();
        QCOMPARE(Caption(), std::string("AutoRepeat OFF"));
        // A tick may have opened one more box just before repeat went off; it must be gone before
        // the port is used again.
        QTRY_VERIFY(!Application->ErrorBoxOpen());
        Form1->ComPort1->Open();
        QTest::mouseClick(Form1->btDIL->Handle(), Qt::LeftButton);
        QCOMPARE(m_board->readExactly(9), std::string("#DIL0200\r"));
    }
};

TOLVANE_GUI_TEST_MAIN(QueryRepeatTest)
#include "QueryRepeatTest.moc"
