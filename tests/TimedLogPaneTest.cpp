/*
 * Runs the timed log pane inside the real console window, with a pseudo-terminal playing the
 * board. Bytes written to the pty arrive as frames, go into the traffic log with their time, and
 * the pane shows that log through its time form, search and filter. The same frames are followed
 * into a recording, a saved file, the clipboard and the live trace, and one test goes the other
 * way, from a recording on disk to a pane. Arrival, search and loading finish in the event loop,
 * so the tests wait with QTRY_ checks before they read results. Each test starts with a new
 * window, board and folder.
 */
#include <unistd.h>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include "console/BoardTraffic.h"
#include "console/DataKeeping.h"
#include "console/TimedLogPane.h"
#include "console/TraceControl.h"
#include "platform/views/LogView.h"
#include "platform/views/TimedLogView.h"
#include "platform/views/TraceWindow.h"
#include "support/ConsoleOnPty.h"
#include "support/ContextMenuPick.h"
#include "support/ModalBoxes.h"

namespace {
// The marker for a file that cannot be opened keeps it apart from an empty one, and shows up in
// the failure message.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The pane as the operator opens it, from the log's menu: below the live trace's plot.
TimedLogView* OpenPane() {
    // Gives null when no pane came up or its window was never exposed, so callers check the
    // pointer before sending keys or clicks.
    PickFromContextMenu(Form1->mmResponse->View(), "Open Timed Log");
    TimedLogView* view = Form1->TimedPane().Live();
    if (view && !QTest::qWaitForWindowExposed(view->window())) return nullptr;
    return view;
}

// Reads the lines as displayed: the time form, the hex column and the filter all have their effect
// on what comes back.
QStringList Shown(TimedLogView& view) {
    QStringList lines;
    for (size_t i = 0; i < view.ShownCount(); ++i) lines << QString::fromStdString(view.ShownText(i));
    return lines;
}
}  // namespace

// The members are made anew by init() for each test, so log numbers, pane settings and files do
// not carry over from one test to the next.
class TimedLogPaneTest : public QObject {
    Q_OBJECT
    std::unique_ptr<PtyBoard> m_board;
    // Removes its folder and the files in it when destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;

    // Frames end with a carriage return, which the caller puts in; several may go in one write.
    void Send(const QByteArray& bytes) { QVERIFY(m_board->write(bytes.toStdString())); }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_board = OpenConsoleOnBoard();
    }
    void cleanup() {
        // The window goes first, while its port still has another end, so no console is left to
        // see its board disappear; the folder goes last, since files in it may have been in use
        // until then.
        DestroyMainWindow();
        m_board.reset();
        m_dir.reset();
    }

    // A board that answers each query 40 ms later: both directions in order, each line's time the one
    // its recording row has, the answer at least the delay after its command.
    void bothDirectionsInOrderWithTheRecordingsTimes() {
        const QString path = m_dir->filePath("run.csv");
        // Started before the first command, so the file's rows and the pane's lines can be matched
        // one to one.
        Form1->Keeping().StartRecording(path.toStdString(), false);
        TimedLogView* view = OpenPane();
        QVERIFY(view);
        for (const char* button : {"DIL", "AIS"}) {
            (QString(button) == "DIL" ? Form1->btDIL : Form1->btAIS)->Click();
            // Nine bytes are the eight of "#DIL0200" and its carriage return. Reading them first
            // makes sure the answer is sent after the command has arrived.
            const std::string command = CollectFromConsole(*m_board, 9);
            QCOMPARE(command.size(), size_t(9));
            // The gap that the time checks further down measure.
            QTest::qWait(40);
            Send(QString(button) == "DIL" ? "#!5\r" : "#!6\r");
            QTRY_COMPARE(view->ShownCount() % 2, size_t(0));
        }
        // Ends the recording before the file is read back.
        Form1->Keeping().StopRecording();
        QTRY_COMPARE(view->InSight().size(), size_t(4));

        // U+240D is the visible sign for a carriage return. Commands are shown with it, answers
        // without their terminator.
        const QString cr = QString(QChar(0x240D));
        const QStringList frames{"→ #DIL0200" + cr, "← #!5", "→ #AIS4004" + cr, "← #!6"};
        const QStringList lines = Shown(*view);
        QCOMPARE(lines.size(), 4);
        const QRegularExpression local(R"(^(\d\d):(\d\d):(\d\d)\.(\d{3}) (.*)$)");
        // The first row is the heading and is dropped.
        const QStringList rows = QString::fromUtf8(ReadFile(path)).split('\n', Qt::SkipEmptyParts).mid(1);
        QCOMPARE(rows.size(), 4);
        const TimedLog& log = Form1->Traffic().Log();
        for (int i = 0; i < 4; ++i) {
            const auto match = local.match(lines[i]);
            QVERIFY2(match.hasMatch(), qPrintable(lines[i]));
            QCOMPARE(match.captured(5), frames[i]);
            // The row's wall-clock time, to the millisecond, is the line's.
            const QDateTime row = QDateTime::fromString(rows[i].section(',', 0, 0), Qt::ISODateWithMs);
            // Compared as an instant, so the zone the row was written in plays no part; the log's
            // numbers need not start at 0, hence FirstNumber().
            QCOMPARE(row.toMSecsSinceEpoch(), log.At(log.FirstNumber() + static_cast<uint64_t>(i)).unixMs);
            // The line has the same instant in local time; "HH:mm:ss.zzz" is 12 characters long.
            QCOMPARE(row.toLocalTime().toString("HH:mm:ss.zzz"), lines[i].left(12));
        }
        QVERIFY(log.At(1).unixMs - log.At(0).unixMs >= 40);
        QVERIFY(log.At(3).unixMs - log.At(2).unixMs >= 40);

        // The other time forms, and hex beside the text.
        view->findChild<QComboBox*>("timeForm")->setCurrentIndex(int(TimeForm::Gap));
        // The gap is the time since the line before, here at least the 40 ms waited. The pattern
        // takes 0.040 to 0.999, which leaves room for a slow machine.
        const QString gap = Shown(*view)[1];
        QVERIFY2(QRegularExpression(R"(^\+0\.0[4-9]\d ← #!5$|^\+0\.[1-9]\d\d ← #!5$)").match(gap).hasMatch(),
                 qPrintable(gap));
        view->findChild<QCheckBox*>("hex")->setChecked(true);
        // The bytes follow the text after two spaces, and the last one, 0D, is the real carriage
        // return behind the visible sign.
        QVERIFY2(Shown(*view)[0].endsWith("#DIL0200" + cr + "  23 44 49 4C 30 32 30 30 0D"),
                 qPrintable(Shown(*view)[0]));
    }

    // The port's closing and opening through Open COMx and the board's loss are marks among the frames.
    void marks() {
        QTemporaryDir folder;
        // COM1 is a link to the pty the console already has open, so the port can be closed and
        // opened again under another name with the same board behind it.
        QVERIFY(::symlink(m_board->slavePath().c_str(),
                          (folder.path() + "/COM1").toLocal8Bit().constData()) == 0);
        // Must be set before the Setup box opens, whose port list is expected to offer COM1; it is
        // unset at the end because the environment outlives this test's window.
        qputenv("TOLVANE_PORT_DIR", folder.path().toLocal8Bit());
        const QString pts = QString::fromStdString(m_board->slavePath());
        TimedLogView* view = OpenPane();
        Send("#A\r");
        QTRY_COMPARE(view->ShownCount(), size_t(1));
        ModalBoxes boxes;
        // Called for a box as it appears; those other than Setup are left as they are.
        boxes.onBox = [](QWidget* box) {
            if (box->windowTitle() != "Setup") return;
            auto* ports = box->findChild<QComboBox*>("Port");
            ports->setCurrentIndex(ports->findText("COM1"));
        };
        QTest::mouseClick(Form1->btConnect->Handle(), Qt::LeftButton);
        QTRY_VERIFY(Form1->ComPort1->Connected());
        // Closing the board's end of the pty is what the console sees as the loss of the board.
        m_board->closeMaster();
        QTRY_COMPARE(view->ShownCount(), size_t(4));
        const QStringList lines = Shown(*view);
        QVERIFY2(lines[0].endsWith("← #A"), qPrintable(lines[0]));
        // The first port is named by its device path and the second by the name picked in the box,
        // though both lead to the same pty.
        QVERIFY2(lines[1].endsWith("• port closed: " + pts), qPrintable(lines[1]));
        QVERIFY2(lines[2].endsWith("• port opened: COM1"), qPrintable(lines[2]));
        QVERIFY2(lines[3].endsWith("• board lost: COM1"), qPrintable(lines[3]));
        qunsetenv("TOLVANE_PORT_DIR");
    }

    // Ctrl+F: the count, next and previous, the filter and back, a highlight rule; typed as the operator
    // types.
    void searchFilterAndHighlight() {
        TimedLogView* view = OpenPane();
        QByteArray stream;
        // An x follows the numbers that leave 7 when divided by 50: 7, 57, 107, 157, 207 and 257,
        // so six lines in 300 match "7x".
        for (int i = 0; i < 300; ++i)
            stream += "#!" + QByteArray::number(i) + (i % 50 == 7 ? "x" : "") + "\r";
        QCOMPARE(StreamToConsole(*m_board, stream.toStdString()), size_t(stream.size()));
        QTRY_COMPARE(view->ShownCount(), size_t(300));

        QWidget* lines = view->findChild<QWidget*>("lines");
        lines->setFocus();
        QTest::keyClick(lines, Qt::Key_F, Qt::ControlModifier);
        auto* pattern = view->findChild<QLineEdit*>("pattern");
        QTRY_VERIFY(pattern->hasFocus());
        view->findChild<QCheckBox*>("matchCase")->setChecked(true);
        // The capital X finds nothing while case matters and all six once it does not.
        QTest::keyClicks(pattern, "7X");
        // The search runs on after the typing, so the label is read only when the result is final.
        QTRY_VERIFY(view->SearchDone());
        auto* count = view->findChild<QLabel*>("count");
        QCOMPARE(count->text(), QString("no match"));
        view->findChild<QCheckBox*>("matchCase")->setChecked(false);
        QTRY_COMPARE(count->text(), QString("6 matches"));
        QTest::keyClick(pattern, Qt::Key_Return);
        QCOMPARE(count->text(), QString("1 of 6"));
        QVERIFY(view->ShownText(*view->Current()).ends_with("#!7x"));
        // Going back from the first match wraps round to the last.
        view->findChild<QPushButton*>("previous")->click();
        QCOMPARE(count->text(), QString("6 of 6"));
        QVERIFY(view->ShownText(*view->Current()).ends_with("#!257x"));

        // The filter renumbers the lines shown: the last of the six is now the last line of the
        // pane.
        view->findChild<QCheckBox*>("filter")->setChecked(true);
        QCOMPARE(view->ShownCount(), size_t(6));
        QVERIFY(Shown(*view).last().endsWith("#!257x"));
        view->findChild<QCheckBox*>("filter")->setChecked(false);
        QCOMPARE(view->ShownCount(), size_t(300));

        view->findChild<QCheckBox*>("regex")->setChecked(true);
        // Matches 10 to 19. The anchors can hold only because the pattern is tried on the frame
        // alone, not on the displayed line with its time and arrow in front.
        pattern->setText("^#!1\\d$");
        QTRY_COMPARE(count->text(), QString("10 matches"));
        view->findChild<QPushButton*>("highlight")->click();
        QCOMPARE(view->Highlights().Size(), size_t(1));
        QVERIFY(view->Highlights().ColourOf("#!12").has_value());
        // An unclosed group is no valid expression; the label then gives the error in place of a
        // count.
        pattern->setText("(");
        QTRY_VERIFY(count->text().contains("missing"));
    }

    // Select All and Copy give the lines shown; Save writes all or the filtered, text or CSV.
    void copyAndSave() {
        TimedLogView* view = OpenPane();
        // The middle frame lacks "#!", so the search below leaves it out of the filtered file.
        Send("#!1\r#B,1\r#!2\r");
        QTRY_COMPARE(view->ShownCount(), size_t(3));
        view->findChild<QComboBox*>("timeForm")->setCurrentIndex(int(TimeForm::SinceStart));
        QWidget* lines = view->findChild<QWidget*>("lines");
        lines->setFocus();
        QTest::keyClick(lines, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(lines, Qt::Key_C, Qt::ControlModifier);
        const QStringList copied = QGuiApplication::clipboard()->text().split('\n');
        // Three lines and an empty piece: the copied text ends with a line break too.
        QCOMPARE(copied.size(), 4);
        QCOMPARE(copied.mid(0, 3), Shown(*view));
        QVERIFY(copied[1].endsWith(" ← #B,1"));

        view->Search({"#!", false, true});
        QTRY_VERIFY(view->SearchDone());
        const QString path = m_dir->filePath("filtered.csv");
        ModalBoxes boxes;
        // Qt's own file dialog has a name field that can be filled in directly; where there is
        // none, selectFile() sets the path. Return is posted through a zero timer so that it
        // arrives once this callback is over and the dialog's loop runs.
        boxes.onBox = [path](QWidget* box) {
            if (auto* dialog = qobject_cast<QFileDialog*>(box)) {
                if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit"))
                    name->setText(path);
                else
                    dialog->selectFile(path);
                QTimer::singleShot(0, dialog, [dialog] { QTest::keyClick(dialog, Qt::Key_Return); });
            }
        };
        // False while a file dialog is in front, which leaves that one to the Return posted above.
        boxes.answerWhen = [] { return !qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); };
        PickFromContextMenu(lines, "Save Filtered…");
        QTRY_VERIFY(QFile::exists(path));
        const QStringList rows = QString::fromUtf8(ReadFile(path)).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0], QString("time,since_start_ms,direction,frame"));
        // The time carries its offset from UTC, and the milliseconds since the start may be any
        // number, as they depend on when the frame arrived.
        QVERIFY2(QRegularExpression(R"(^\d{4}-\d\d-\d\dT[\d:.]+[+-]\d\d:\d\d,\d+,received,#!1$)")
                     .match(rows[1])
                     .hasMatch(),
                 qPrintable(rows[1]));
        QVERIFY(rows[2].endsWith(",received,#!2"));
    }

    // The pane opens below the live trace's plot. A click on a point of the trace selects its frame, a
    // cursor put by key shows its time's line, and the line selected in the pane is marked on the trace.
    void linkedToTheTrace() {
        TimedLogView* view = OpenPane();
        TraceWindow& window = *Form1->Trace().Live();
        QCOMPARE(window.LowerPane(), static_cast<QWidget*>(view));
        window.SetFollowWidth(1000);
        // A frame without a value: it gets a line in the pane but no point on the trace, hence
        // four lines and three points.
        Send("#A\r");
        for (const char* frame : {"#!10\r", "#!20\r", "#!30\r"}) {
            // Spreads the points out in time so that a click can tell them apart.
            QTest::qWait(100);
            Send(frame);
        }
        QTRY_COMPARE(view->ShownCount(), size_t(4));
        TraceView& plot = window.View();
        // Brings the plot up to date before its history and its visible range are read.
        plot.Flush();
        const TraceHistory& history = *plot.History();
        QCOMPARE(history.Count(), uint64_t(3));
        // Maps a time to a pixel in proportion. With 0 to 1000 ms shown on a plot that starts at
        // 50 and is 400 wide, 250 ms lies at 50 + 0.25 * 400 = 150.
        const auto xOf = [&](int64_t ms) {
            const TraceBox& box = plot.Shown();
            const PlotArea& area = plot.Plot();
            return int(
                std::lround(area.left + (double(ms) - box.left) / (box.right - box.left) * area.width));
        };
        const int y = int(plot.Plot().top + plot.Plot().height / 2);
        QTest::mouseClick(&plot, Qt::LeftButton, {}, QPoint(xOf(history.Time(history.First() + 1)), y));
        QVERIFY(view->Current());
        QVERIFY2(view->ShownText(*view->Current()).ends_with("← #!20"),
                 view->ShownText(*view->Current()).c_str());

        // A little before the last value: its line is the first at or after the cursor.
        const QPoint before(xOf(history.Time(history.First() + 2)) - 4, y);
        // The key press carries no position, so the pointer is first moved to where the cursor is
        // to go; the event is sent straight to the plot and does not depend on the real pointer.
        QMouseEvent move(QEvent::MouseMove, before, plot.mapToGlobal(before), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&plot, &move);
        QTest::keyClick(&plot, Qt::Key_A);
        QVERIFY2(view->ShownText(*view->Current()).ends_with("← #!30"),
                 view->ShownText(*view->Current()).c_str());

        QWidget* lines = view->findChild<QWidget*>("lines");
        auto* area = static_cast<QAbstractScrollArea*>(lines);
        // Scrolled to the top, so that a click half a text height down hits the oldest line. The
        // click goes to the viewport, the part of a scroll area that takes mouse input.
        area->verticalScrollBar()->setValue(0);
        QTest::mouseClick(area->viewport(), Qt::LeftButton, {}, QPoint(20, area->fontMetrics().height() / 2));
        QVERIFY(view->ShownText(*view->Current()).ends_with("← #A"));
        const TimedLog& log = Form1->Traffic().Log();
        // The mark is set by time, so it works for #A as well, which has no point of its own.
        QCOMPARE(plot.MarkedTime(), std::optional<int64_t>(log.At(log.FirstNumber()).unixMs));
    }

    // A recording opened in the trace shows both directions and the marks in its pane; the commands
    // written are no marks on the trace.
    void recordingReviewedShowsBothDirections() {
        const QString path = m_dir->filePath("both.csv");
        const QString cr = QString(QChar(0x240D));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // From 12.345 to 12.351 is 6 ms and to 13.000 is 655 ms, the offsets the pane must show.
        // The "sent: " prefix marks a command, and rows without a value end in a bare comma.
        file.write(("time,elapsed_ms,frame,value\n"
                    "2026-12-15T11:30:12.345+01:00,0,sent: #DIL0200" +
                    cr +
                    ",\n"
                    "2026-12-15T11:30:12.351+01:00,6,#!5,5\n"
                    "2026-12-15T11:30:13.000+01:00,655,board lost: COM1,\n")
                       .toUtf8());
        file.close();
        Form1->Trace().OpenRecording(path.toStdString());
        // The file is loaded while the event loop runs; the pane and history are complete only
        // afterwards.
        QTRY_VERIFY(!Form1->Trace().Loading(0));
        auto* pane = dynamic_cast<TimedLogView*>(Form1->Trace().ReviewWindow(0).LowerPane());
        QVERIFY(pane);
        QTRY_COMPARE(pane->ShownCount(), size_t(3));
        pane->SetTimeForm(TimeForm::SinceStart);
        QCOMPARE(Shown(*pane),
                 (QStringList{"0.000 → #DIL0200" + cr, "0.006 ← #!5", "0.655 • board lost: COM1"}));
        // Of the three rows just #!5 has a value and becomes a point, and just the lost board
        // becomes a mark.
        QCOMPARE(Form1->Trace().ReviewHistory(0)->Count(), uint64_t(1));
        QCOMPARE(Form1->Trace().ReviewHistory(0)->Marks().size(), size_t(1));
    }

    // Beyond its depth the pane's log drops its oldest lines, and the pane shows the newest.
    void depth() {
        TimedLogView* view = OpenPane();
        // Set through the pane's own field, which must pass the depth on to the log.
        view->findChild<QSpinBox*>("depth")->setValue(5);
        QCOMPARE(Form1->Traffic().Log().Depth(), size_t(5));
        Send("#1\r#2\r#3\r#4\r#5\r#6\r#7\r");
        // Seven frames less five kept drops numbers 0 and 1. The rest keep their numbers, so the
        // oldest left is number 2, the frame #3.
        QTRY_COMPARE(Form1->Traffic().Log().FirstNumber(), uint64_t(2));
        QTRY_COMPARE(Shown(*view).size(), 5);
        QVERIFY(Shown(*view).first().endsWith("#3"));
        QVERIFY(Shown(*view).last().endsWith("#7"));
    }
};

TOLVANE_GUI_TEST_MAIN(TimedLogPaneTest)
#include "TimedLogPaneTest.moc"
