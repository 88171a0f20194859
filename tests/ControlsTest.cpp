#include <QFontInfo>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest>

#include "link/IntegerConversion.h"
#include "platform/controls/TApplication.h"
#include "platform/controls/TForm.h"
#include "platform/controls/TLabeledEdit.h"
#include "platform/controls/TScrollBar.h"
#include "platform/controls/TTimer.h"
#include "platform/controls/TUpDown.h"
#include "platform/views/LogView.h"
#include "platform/views/TMemo.h"

namespace {
// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    // The counter sees the widget's events before the widget does, so it has to be installed
    // before the repaint that a test wants to count.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int Count() const { return m_count; }
    void Reset() { m_count = 0; }

protected:
    // Returning false passes the event on, so the widget still paints; true would swallow it and
    // change the behaviour being measured.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++m_count;
        return false;
    }

private:
    int m_count = 0;
};

// A line as the window draws it, with pictures of control characters, which Liberation Sans lacks.
QImage TextPicture(const QFont& font) {
    QImage picture(240, 24, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setFont(font);
    painter.drawText(picture.rect(), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromUtf8("mmResponse Wg 0123 \u240a\u2421"));
    return picture;
}
}  // namespace

class ControlsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TForm> m_form;

private slots:
    // Qt Test runs this before each test function and each data row, so positions, handlers and
    // log lines do not carry over.
    void init() {
        m_form = std::make_unique<TForm>(nullptr);
        m_form->SetClientSize(400, 300);
        m_form->Show();
    }
    // The controls are created with the form as their parent argument and are not deleted in the
    // tests, so pointers to them must not be kept past this point.
    void cleanup() { m_form.reset(); }

    // The designed face where it is installed, else its stand-in, in the same pixels as when the whole
    // list of faces was asked for: the characters the face lacks included.
    void windowTakesTheDesignedFaceOrItsStandIn_data() {
        QTest::addColumn<QString>("designed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("designed face installed") << "DejaVu Sans"
                                                 << "DejaVu Sans";
        QTest::newRow("designed face missing") << "Tolvane Missing Face"
                                               << "Liberation Sans";
    }
    void windowTakesTheDesignedFaceOrItsStandIn() {
        QFETCH(QString, designed);
        QFETCH(QString, shown);
        m_form->SetFont(designed.toStdString(), 11);
        const QFont font = m_form->Handle()->font();
        QCOMPARE(QFontInfo(font).family(), shown);
        QFont asked;
        asked.setFamilies({designed, "Liberation Sans", "Arial", "DejaVu Sans"});
        asked.setStyleHint(QFont::SansSerif);
        asked.setPixelSize(11);
        QCOMPARE(TextPicture(font), TextPicture(asked));
    }

    void scrollBarReportsRealChangesOnly() {
        auto* bar = new TScrollBar(m_form.get());
        bar->SetBounds(10, 10, 145, 17);
        // The order is position, minimum, maximum: the bar starts at 90 in a range of 0 to 180.
        // This is done before the handler is attached, so the setup leaves no entry in the list.
        bar->SetParams(90, 0, 180);
        bar->SetSmallChange(1);
        bar->SetLargeChange(1);
        QList<int> seen;
        // The handler reads the position back from the bar, so the new value must already be
        // stored when the event is raised.
        bar->OnChange = [&](TObject* sender) {
            QCOMPARE(sender, bar);
            seen.append(bar->Position());
        };
        // The bar already stands at 90, so this call must not raise the event.
        bar->SetPosition(90);
        bar->SetPosition(91);
        bar->SetPosition(500);  // clamped to Max
        bar->SetPosition(180);
        bar->Handle()->setFocus();
        QTest::keyClick(bar->Handle(), Qt::Key_Right);  // at Max: no change
        QTest::keyClick(bar->Handle(), Qt::Key_Left);
        QTest::keyClick(bar->Handle(), Qt::Key_Home);
        QTest::keyClick(bar->Handle(), Qt::Key_Left);  // at Min: no change
        // A page is the large change, set to 1 above, so the bar goes from 0 to 1 and not further.
        QTest::keyClick(bar->Handle(), Qt::Key_PageDown);
        QTest::keyClick(bar->Handle(), Qt::Key_End);
        // Ten moves give six entries: 91, then 500 cut to 180, then Left to 179, Home to 0,
        // PageDown to 1 and End to 180. The moves that leave the position as it was add nothing.
        QCOMPARE(seen, (QList<int>{91, 180, 179, 0, 1, 180}));
    }

    void upDownAsksBeforeItStepsAndWritesPlainDigits() {
        auto* edit = new TLabeledEdit(m_form.get());
        edit->SetBounds(168, 192, 33, 21);
        auto* upDown = new TUpDown(m_form.get());
        upDown->SetBounds(0, 0, 17, 21);
        upDown->SetRange(20, 2000);
        upDown->SetPosition(800);
        upDown->SetAssociate(edit);
        // Associating the edit writes the position into it at once, without a step.
        QCOMPARE(edit->Text(), std::string("800"));
        // It also moves the up-down to the edit's right edge, replacing the bounds set above: 168
        // + 33 = 201.
        QCOMPARE(upDown->Left(), 201);
        QStringList shownWhenAsked;
        // The text is recorded while the question is being asked, which shows that the edit still
        // holds the old number at that time. The flag arrives as true, so a handler that does
        // nothing permits the step.
        upDown->OnChanging = [&](TObject*, bool& allow) {
            QVERIFY(allow);
            shownWhenAsked.append(QString::fromStdString(edit->Text()));
        };
        edit->Edit()->setFocus();
        // The arrow keys go to the edit, not to the up-down, so the association must also forward
        // them.
        QTest::keyClick(edit->Edit(), Qt::Key_Up);
        QTest::keyClick(edit->Edit(), Qt::Key_Up);
        QTest::mouseClick(upDown->Handle()->findChild<QToolButton*>("Down"), Qt::LeftButton);
        // Two steps up and one down start from 800, 801 and 802, and leave 801 behind.
        QCOMPARE(shownWhenAsked, (QStringList{"800", "801", "802"}));
        QCOMPARE(edit->Text(), std::string("801"));

        // Without a rule for reading the edit, a step goes on from the position.
        edit->SetText("1999");
        // The typed 1999 is ignored here: the position is still 801, so the step writes 802.
        QTest::keyClick(edit->Edit(), Qt::Key_Up);
        QCOMPARE(edit->Text(), std::string("802"));
        // With one, a typed number is where the next step starts; past 999 there is no thousands separator.
        upDown->ReadNumber = TryStrToInt;
        edit->SetText("1999");
        // The typed 1999 is now read first, so the step ends at 2000, which is also the top of the
        // range.
        QTest::keyClick(edit->Edit(), Qt::Key_Up);
        QCOMPARE(edit->Text(), std::string("2000"));
        QTest::keyClick(edit->Edit(), Qt::Key_Up);  // at Max: still asked, stays
        QCOMPARE(edit->Text(), std::string("2000"));
        // Three questions came from the first steps and one from each of the three Up keys since,
        // the one at the maximum included.
        QCOMPARE(shownWhenAsked.size(), 6);
        edit->SetText("abc");
        // TryStrToInt refuses "abc", so the step falls back on the position, 2000, and goes down
        // to 1999.
        QTest::keyClick(edit->Edit(), Qt::Key_Down);
        QCOMPARE(edit->Text(), std::string("1999"));
    }

    void upDownRefusedStepChangesNothing() {
        auto* edit = new TLabeledEdit(m_form.get());
        auto* upDown = new TUpDown(m_form.get());
        upDown->SetRange(20, 2000);
        upDown->SetPosition(20);
        upDown->SetAssociate(edit);
        // Clearing the flag must stop both effects of a step, the new position and the new text.
        // Step is called directly here, so the question is not tied to keys or buttons.
        upDown->OnChanging = [](TObject*, bool& allow) { allow = false; };
        upDown->Step(1);
        QCOMPARE(upDown->Position(), 20);
        QCOMPARE(edit->Text(), std::string("20"));
    }

    void timerTicksOnlyWhenEnabledWithAnInterval() {
        TTimer timer(nullptr);
        int ticks = 0;
        timer.OnTimer = [&](TObject*) { ++ticks; };
        timer.SetEnabled(false);
        timer.SetInterval(5);
        // An interval alone does not start the timer; it also has to be enabled.
        QVERIFY(!timer.Active());
        timer.SetEnabled(true);
        // Ticks arrive through the event loop, which this macro keeps running while it waits.
        QTRY_VERIFY(ticks >= 3);
        // An interval of zero stops the timer although it is still enabled; it does not mean "as
        // fast as possible".
        timer.SetInterval(0);
        QVERIFY(!timer.Active());
        // The count is taken after the stop, so a tick that still arrives during the wait shows up
        // as a difference.
        const int stopped = ticks;
        QTest::qWait(50);
        QCOMPARE(ticks, stopped);
        // -1 taken as unsigned: about 50 days, so it runs but never ticks here.
        timer.SetInterval(static_cast<uint32_t>(-1));
        QCOMPARE(timer.Interval(), 4294967295u);
        QVERIFY(timer.Active());
        timer.SetEnabled(false);
        QVERIFY(!timer.Active());
    }

    void memoKeepsTheNewestLinesInOrder() {
        auto* memo = new TMemo(m_form.get());
        memo->SetBounds(16, 48, 137, 257);
        // This line counts towards the bound like the others and is among those dropped later.
        memo->Lines()->Add("mmResponse");
        memo->Lines()->Flush();
        memo->Lines()->SetMaxCount(1000);
        for (int i = 0; i < 2500; ++i) {
            memo->Lines()->Add("#!" + std::to_string(i));
            // Flushes fall at 0, 700, 1400 and 2100, so the last 399 lines are still waiting for
            // the view when the loop ends.
            if (i % 700 == 0) memo->Lines()->Flush();
        }
        // Visible to the program at once, before any paint.
        QCOMPARE(memo->Lines()->Count(), 1000);
        // Of 2501 lines added, the newest 1000 stay: numbers 1500 to 2499, at indexes 0 to 999.
        QCOMPARE(memo->Lines()->Strings(999), std::string("#!2499"));
        QCOMPARE(memo->Lines()->Strings(0), std::string("#!1500"));
        LogView* view = memo->View();
        // The view gets the unflushed rest later, from the event loop, so this check has to wait
        // where the list's did not.
        QTRY_COMPARE(view->ShownLine(view->ShownCount() - 1), QString("#!2499"));
        QCOMPARE(view->ShownCount(), 1000);
        QCOMPARE(view->ShownLine(0), QString("#!1500"));
        QCOMPARE(memo->Lines()->Strings(0), std::string("#!1500"));
    }

    // A line after a quiet spell shows at the next turn of the event loop; lines that follow it wait for
    // the display tick, so a fast board costs a redraw per tick, not per read.
    void memoShowsALoneLineAtOnceAndAStreamPerTick() {
        auto* memo = new TMemo(m_form.get());
        memo->SetBounds(16, 48, 137, 257);
        memo->Lines()->Add("first");
        memo->Lines()->Flush();
        // Waiting longer than one display tick makes the next line count as one after a quiet
        // spell.
        QTest::qWait(DisplayTick::kIntervalMs + 50);
        const auto last = [memo] { return memo->View()->ShownLine(memo->View()->ShownCount() - 1); };
        memo->Lines()->Add("lone");
        QElapsedTimer since;
        since.start();
        // Three turns at most, and no sleeping: the line has to come from the event loop's next
        // turns, not from waiting out a tick.
        for (int turn = 0; turn < 3 && last() != "lone"; ++turn) QCoreApplication::processEvents();
        QCOMPARE(last(), QString("lone"));
        memo->Lines()->Add("next");
        QCoreApplication::processEvents();
        // On a slow machine the tick may already have passed and shown the line, so this is
        // checked only while less than half an interval has gone by.
        if (since.elapsed() < DisplayTick::kIntervalMs / 2) QCOMPARE(last(), QString("lone"));
        QTRY_COMPARE(last(), QString("next"));
    }

    // An operator reading back through a full log keeps reading the same lines while the oldest are
    // dropped above them, wrapped lines included.
    void scrolledUpMemoKeepsItsPlaceWhileOldLinesGo_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("short lines") << 4;
        QTest::newRow("lines that wrap") << 60;
    }
    void scrolledUpMemoKeepsItsPlaceWhileOldLinesGo() {
        QFETCH(int, width);
        auto* memo = new TMemo(m_form.get());
        memo->SetBounds(16, 48, 137, 257);
        m_form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form->Handle()));
        memo->Lines()->SetMaxCount(300);
        int next = 0;
        const auto addLines = [&](int count) {
            // The running number makes every line different, so an equal top line later means the
            // same line and not a lookalike.
            for (int i = 0; i < count; ++i, ++next)
                memo->Lines()->Add(std::to_string(next) + ":" + std::string(static_cast<size_t>(width), 'x'));
            memo->Lines()->Flush();
        };
        // This fills the log exactly to its bound, so from here on each added line drops one from
        // the top.
        addLines(300);
        QScrollBar* bar = memo->View()->verticalScrollBar();
        // The five rounds below drop 50 of the 300 lines, which does not reach the middle, so the
        // line being read is still in the log at the end.
        bar->setValue(bar->maximum() / 2);
        const auto topLine = [memo] { return memo->View()->LineAt(QPoint(4, 5)); };
        // Without this check, two empty results would compare equal and the test would pass
        // without showing a line.
        QVERIFY(!topLine().isEmpty());
        const QString before = topLine();
        for (int round = 0; round < 5; ++round) {
            addLines(10);
            QCOMPARE(topLine(), before);
        }
    }

    // Past its character bound the log drops its oldest lines, a line end counting as one, however the lines
    // reach the widget: flushed one by one, in one batch, or by the display tick in slices.
    void memoKeepsItsCharacterBound_data() {
        // The first column holds the length of each added line, the last one the indexes of the
        // lines that must survive.
        QTest::addColumn<QList<int>>("lengths");
        QTest::addColumn<QString>("delivery");
        QTest::addColumn<QList<int>>("kept");
        // Twelve lines of 9 characters cost 10 each with their line end. Ten of them make exactly
        // 100, so the first two go and indexes 2 to 11 stay.
        const QList<int> twelve(12, 9);
        const QList<int> lastTen{2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
        for (const QString delivery : {"one by one", "one batch", "display tick"}) {
            const QByteArray tag = delivery.toLatin1();
            QTest::newRow(tag + ": ten lines of 9 fill it") << twelve << delivery << lastTen;
            // Ten short lines cost 100 and the long one 49 + 1 = 50. Dropping five short lines
            // brings 150 back to 100.
            QTest::newRow(tag + ": a long line pushes out five")
                << (QList<int>(10, 9) << 49) << delivery << QList<int>{5, 6, 7, 8, 9, 10};
            // The newest line is kept even when it is larger than the bound by itself; everything
            // before it goes.
            QTest::newRow(tag + ": a line past the bound stays alone")
                << QList<int>{9, 9, 150} << delivery << QList<int>{2};
        }
    }
    void memoKeepsItsCharacterBound() {
        QFETCH(QList<int>, lengths);
        QFETCH(QString, delivery);
        QFETCH(QList<int>, kept);
        auto* memo = new TMemo(m_form.get());
        memo->SetBounds(16, 48, 137, 257);
        m_form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form->Handle()));
        memo->Lines()->SetMaxCharacters(100);
        const auto line = [&](int i) {
            std::string text = std::to_string(i) + ":";
            // The length includes the number and colon: index 10 with length 9 gives "10:" and six
            // x's.
            text.resize(static_cast<size_t>(lengths[i]), 'x');
            return text;
        };
        for (int i = 0; i < lengths.size(); ++i) {
            memo->Lines()->Add(line(i));
            if (delivery == "one by one") memo->Lines()->Flush();
        }
        if (delivery == "one batch") memo->Lines()->Flush();
        LogView* view = memo->View();
        // With the display tick nothing was flushed, so the view may still be empty here. Waiting
        // for the last line covers all three deliveries.
        QTRY_COMPARE(view->ShownLine(view->ShownCount() - 1).toStdString(),
                     line(static_cast<int>(lengths.size()) - 1));
        QCOMPARE(memo->Lines()->Count(), kept.size());
        for (int k = 0; k < kept.size(); ++k) QCOMPARE(memo->Lines()->Strings(k), line(kept[k]));
        QCOMPARE(view->ShownCount(), kept.size());
        // A single surviving line may exceed the bound, as the one of 150 does, so the limit is
        // checked only for two or more.
        if (kept.size() > 1) QVERIFY(memo->Lines()->Characters() <= 100);
    }

    // A log growing under a handle that no longer moves does not repaint its scroll bar; a visible change
    // of the bar still does.
    void memoScrollBarRepaintsOnlyWhenItsPictureChanges() {
        auto* memo = new TMemo(m_form.get());
        memo->SetBounds(16, 48, 137, 257);
        m_form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form->Handle()));
        QScrollBar* bar = memo->View()->verticalScrollBar();
        PaintCounter paints(bar);
        int next = 0;
        const auto addLines = [&](int count) {
            for (int i = 0; i < count; ++i, ++next) memo->Lines()->Add(std::to_string(next));
            memo->Lines()->Flush();
            // Repaints are delivered here, so each count read after this helper includes what its
            // own lines caused.
            QCoreApplication::processEvents();
        };
        addLines(30);
        QVERIFY(paints.Count() > 0);
        // A few more lines on a short log shrink the handle.
        paints.Reset();
        addLines(30);
        QVERIFY(paints.Count() > 0);
        // Enough lines to bring the handle down to its smallest size, so that the 500 that follow
        // cannot shrink it further.
        addLines(20000);
        // Now the handle sits at its smallest at the bottom, however many lines come.
        paints.Reset();
        for (int round = 0; round < 5; ++round) addLines(100);
        // The view must have followed the new lines to the bottom; otherwise the handle would have
        // moved and the count below would mean something else.
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(paints.Count(), 0);
        // The operator scrolls up: the handle moves.
        QTest::keyClick(memo->View(), Qt::Key_PageUp);
        QCoreApplication::processEvents();
        QVERIFY(bar->value() < bar->maximum());
        QTRY_VERIFY(paints.Count() > 0);
    }

    void memoShowsLinesByItsRuleAndReadsBackTheBytes() {
        auto* memo = new TMemo(m_form.get());
        TLineDisplay pictures;
        pictures.Show('\n', u'\u240a');
        pictures.Show(0x7F, u'\u2421');
        // The rule is set before the lines are added. It affects what the view shows, not what the
        // list stores.
        memo->SetLineDisplay(pictures);
        const std::string line("#A\nB\tC\x7f");
        memo->Lines()->Add(line);
        memo->Lines()->Add("#\xe9");
        memo->Lines()->Flush();
        // The line feed inside the first text does not split it: two added texts stay two shown
        // lines.
        QCOMPARE(memo->View()->ShownCount(), 2);
        // The tab has no rule and is shown as a tab, while line feed and 0x7F appear as their
        // pictures.
        QCOMPARE(memo->View()->ShownLine(0), QString::fromUtf8("#A\u240aB\tC\u2421"));
        // The byte 0xE9 is not valid UTF-8 by itself; it is shown as the character with the same
        // number, U+00E9.
        QCOMPARE(memo->View()->ShownLine(1), QString::fromUtf8("#\u00e9"));
        QCOMPARE(memo->Lines()->Strings(0), line);
        QCOMPARE(memo->Lines()->Strings(1), std::string("#\xe9"));
    }
};

int main(int argc, char** argv) {
    // Widgets need a running application object, so it is created before the test object and
    // outlives it.
    TApplication application(argc, argv);
    ControlsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "ControlsTest.moc"
