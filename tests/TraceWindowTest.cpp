/*
 * Drives the trace window end to end under Qt Test: frames written to a pseudo-terminal board
 * reach the console, fill the trace history, and are checked through the view's statistics,
 * cursors, readout, exports and pixels. One test instead renders a view straight from a hand-built
 * history, and another loads recordings from files on disk. A fresh main window on a fresh board
 * surrounds each test function, so sample indices start at zero in each. Arrival, loading and
 * window changes need turns of the event loop, so the tests poll for them and flush the view
 * before reading what it shows.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include "console/TraceControl.h"
#include "link/RecordingFormat.h"
#include "platform/views/TraceWindow.h"
#include "support/ConsoleOnPty.h"
#include "support/ContextMenuPick.h"
#include "support/ModalBoxes.h"

namespace {
// Looks the control up through Form1 on each call, so no reference is kept past the main window
// that cleanup() destroys.
TraceControl& Trace() {
    return Form1->Trace();
}

// Each value becomes one frame, a prefix, the decimal number and a carriage return: {1, -2} gives
// "#!1\r#!-2\r".
std::string Frames(const std::vector<int>& values) {
    std::string bytes;
    for (int v : values) bytes += "#!" + std::to_string(v) + "\r";
    return bytes;
}

// The console's own turns bring the frames in; a pause after makes the next batch arrive later.
void Send(PtyBoard& board, const std::vector<int>& values, uint64_t total) {
    QCOMPARE(StreamToConsole(board, Frames(values)), Frames(values).size());
    // The total is the history's count after this batch, not the size of the batch: 100 values
    // sent after 2000 are awaited as 2100.
    QTRY_COMPARE(Trace().History().Count(), total);
    QTest::qWait(15);
}

// Answers the next save dialog with `path`.
void AnswerSaveDialog(ModalBoxes& boxes, const QString& path) {
    // False while a file dialog is the active modal widget, which leaves that dialog to the hook
    // below; true for other boxes.
    boxes.answerWhen = [] { return !qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); };
    boxes.onBox = [path](QWidget* box) {
        auto* dialog = qobject_cast<QFileDialog*>(box);
        if (!dialog) return;
        // Qt's own dialog has a line edit of this name, and its text is what Return accepts. A
        // dialog without it gets the path through selectFile().
        if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit"))
            name->setText(path);
        else
            dialog->selectFile(path);
        // The zero timer puts the key press in a later turn, after this hook has returned. With
        // the dialog as its context, the timer does nothing if the dialog is gone by then.
        QTimer::singleShot(0, dialog, [dialog] { QTest::keyClick(dialog, Qt::Key_Return); });
    };
}

// A file that can't be opened reads as empty, so the caller's comparison of the contents fails.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Counts strongly red pixels, the same test of colour as in the spike test: (200, 40, 40) counts,
// (200, 100, 40) does not.
int RedPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            n += qRed(c) > 180 && qGreen(c) < 90 && qBlue(c) < 90;
        }
    return n;
}
}  // namespace

class TraceWindowTest : public QObject {
    Q_OBJECT
    std::unique_ptr<PtyBoard> m_board;
    // One folder for the whole run, removed with the test object. The test functions share it, so
    // their file names must differ.
    QTemporaryDir m_dir;

private slots:
    void init() { m_board = OpenConsoleOnBoard(); }
    void cleanup() {
        // The window goes first, while the board it talks to still exists.
        DestroyMainWindow();
        m_board.reset();
    }

    // From the chart's menu and from the main window's shortcut; a window of its own that grows, whose
    // closing leaves the main window alone, and that closes with the main window.
    void opensFromMenuAndShortcut() {
        const QRect chart = Form1->Chart1->Handle()->geometry();
        int made = 0;
        // Adds one for a live window and nothing for a review. The counter is captured by
        // reference, so the hook must not run after this function ends.
        Trace().OnWindowMade = [&](TraceWindow&, bool live) { made += live; };
        const QStringList entries = PickFromContextMenu(Form1->Chart1->Handle(), "Open Trace");
        QCOMPARE(entries.mid(entries.size() - 2), (QStringList{"-", "Open Trace"}));
        TraceWindow* trace = Trace().Live();
        QVERIFY(trace);
        QCOMPARE(made, 1);
        QVERIFY(QTest::qWaitForWindowExposed(trace));
        QVERIFY(trace->windowTitle().startsWith("Trace"));
        QVERIFY(trace->isWindow());
        QVERIFY(trace->windowFlags() & Qt::WindowMaximizeButtonHint);
        const int before = trace->View().width();
        trace->showMaximized();
        QTRY_VERIFY(trace->View().width() > before);
        QCOMPARE(Form1->Chart1->Handle()->geometry(), chart);
        // The pane below the plot, where another view may go.
        auto* pane = new QLabel("below");
        trace->SetLowerPane(pane);
        QTRY_VERIFY(pane->isVisible());
        QVERIFY(pane->geometry().top() > trace->View().geometry().bottom());

        trace->close();
        QVERIFY(!trace->isVisible());
        QVERIFY(Form1->Handle()->isVisible());
        Form1->Handle()->activateWindow();
        QTRY_VERIFY(Form1->Handle()->isActiveWindow());
        // The key goes to whatever has the focus, as a user's would, or to the main window if
        // nothing has.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : Form1->Handle(),
                        Qt::Key_T, Qt::ControlModifier);
        QTRY_VERIFY(trace->isVisible());
        // The same pointer and an unchanged count show that closing only hid the window and the
        // shortcut brought it back.
        QCOMPARE(Trace().Live(), trace);
        QCOMPARE(made, 1);

        Form1->Handle()->close();
        QTRY_VERIFY(!trace->isVisible());
    }

    // The board's sine, followed; held while more arrives; two cursors read their values and what lies
    // between them, and the export of that range holds exactly those values.
    void followsHoldsAndReadsCursors() {
        Trace().OpenLive();
        TraceWindow& window = *Trace().Live();
        TraceView& view = window.View();
        std::vector<int> sine;
        // 200 samples a period, so 2000 make ten periods. Sample 50 is exactly 1000 and sample 150
        // exactly -1000 after rounding, which the extremes below rely on.
        for (int k = 0; k < 2000; ++k) sine.push_back(int(std::lround(1000 * std::sin(2 * M_PI * k / 200))));
        Send(*m_board, sine, 2000);
        // With no follow width the view spans the whole history, so the statistics cover all 2000
        // values.
        window.SetFollowWidth(std::nullopt);
        QCOMPARE(view.Statistics().count, uint64_t(2000));
        QCOMPARE(view.Statistics().min, -1000);
        QCOMPARE(view.Statistics().max, 1000);
        QVERIFY(window.StatisticsText().find("maximum   1000") != std::string::npos);
        QVERIFY(RedPixels(view.grab().toImage()) > 50);

        // Space holds: what arrives now is not shown until Escape follows again.
        view.setFocus();
        QTest::keyClick(&view, Qt::Key_Space);
        QVERIFY(view.State().Held());
        QTRY_VERIFY(window.findChild<QCheckBox*>("TraceHold")->isChecked());
        const TraceBox held = view.Shown();
        // 5000 lies far outside the sine, so once following resumes the maximum tells whether this
        // batch is included.
        Send(*m_board, std::vector<int>(100, 5000), 2100);
        view.Flush();
        QCOMPARE(view.Shown().right, held.right);
        QCOMPARE(view.Statistics().count, uint64_t(2000));
        QTest::keyClick(&view, Qt::Key_Escape);
        view.Flush();
        QVERIFY(!view.State().Held());
        QCOMPARE(view.Statistics().count, uint64_t(2100));
        QCOMPARE(view.Statistics().max, 5000);

        // Three steps apart in time; the cursors on the first and the third.
        Send(*m_board, std::vector<int>(40, 100), 2140);
        // After the four batches, indices 2100 to 2139 hold 100, 2140 to 2179 hold 200, 2180 to
        // 2219 hold 300 and 2220 to 2259 hold 400.
        Send(*m_board, std::vector<int>(40, 200), 2180);
        Send(*m_board, std::vector<int>(40, 300), 2220);
        Send(*m_board, std::vector<int>(40, 400), 2260);
        const TraceHistory& h = Trace().History();
        const double a = double(h.Time(2100)), b = double(h.Time(2219));
        // The neighbours just outside must have other times than the cursors, or a range chosen by
        // time would take them in too. The pause in Send() sets the batches apart for this.
        QVERIFY(h.Time(2099) < a && h.Time(2220) > b);
        view.State().SetCursorA(a);
        view.State().SetCursorB(b);
        view.Flush();
        const TraceStatistics& s = view.Statistics();
        // Both ends count: 2219 - 2100 + 1 = 120. The mean is (40 * 100 + 40 * 200 + 40 * 300) /
        // 120 = 200.
        QCOMPARE(s.count, uint64_t(120));
        QCOMPARE(s.min, 100);
        QCOMPARE(s.max, 300);
        QCOMPARE(s.mean, 200.0);
        const std::string cursors = window.CursorText();
        QVERIFY2(cursors.find("Δvalue  200") != std::string::npos, cursors.c_str());
        // Tens of milliseconds apart: shown in ms, and the rate they give.
        QVERIFY(b - a < 1000);
        // History times are whole milliseconds, so the decimals of the difference are zeros.
        QVERIFY2(cursors.find("Δt      " + std::to_string(int64_t(b - a)) + ".000 ms") != std::string::npos,
                 cursors.c_str());
        char rate[32];
        // The difference is in milliseconds, hence 1000 over it: 50 ms would read 20.000 Hz.
        std::snprintf(rate, sizeof rate, "1/Δt    %.3f Hz", 1000.0 / (b - a));
        QVERIFY2(cursors.find(rate) != std::string::npos, cursors.c_str());
        QVERIFY(window.StatisticsText().starts_with("Between the cursors"));

        ModalBoxes boxes;
        const QString path = m_dir.filePath("between.csv");
        // Set up before the click, since the click is what brings up the dialog.
        AnswerSaveDialog(boxes, path);
        window.findChild<QPushButton*>("TraceExportCsv")->click();
        QTRY_VERIFY(QFile::exists(path));
        // Trimming drops the last line end, which would otherwise split off an empty row. What
        // remains is the header and 120 values.
        const QList<QByteArray> rows = ReadFile(path).trimmed().split('\n');
        QCOMPARE(rows.front(), QByteArray("time,elapsed_ms,value"));
        QCOMPARE(rows.size(), 121);
        double sum = 0;
        for (int k = 1; k < rows.size(); ++k) {
            const QList<QByteArray> fields = rows[k].split(',');
            QCOMPARE(fields.size(), 3);
            // The length of a local time with milliseconds and offset, such as
            // 2026-01-01T01:00:00.500+01:00.
            QCOMPARE(fields[0].size(), 29);
            // Row 1 is sample 2100 and row 120 is sample 2219. Elapsed time counts from the
            // history's origin, not from cursor A.
            QCOMPARE(fields[1].toLongLong(), h.Time(2099 + k) - h.OriginMs());
            sum += fields[2].toInt();
        }
        QCOMPARE(sum / 120, s.mean);

        // The picture exported is the one on the screen.
        const QImage png =
            QImage::fromData(QByteArray::fromStdString(view.ImageBytes(TraceView::ImageFormat::Png)));
        const std::string svg = view.ImageBytes(TraceView::ImageFormat::Svg);
        QVERIFY(svg.find("<svg") != std::string::npos);
        view.Flush();
        // Both sides are brought to one pixel format, so that only the colours are compared.
        QTRY_COMPARE(png.convertToFormat(QImage::Format_RGB32),
                     view.grab().toImage().convertToFormat(QImage::Format_RGB32));
    }

    // One sample far above 200,000 others shows as a red pixel at the top of the plot, whole or zoomed.
    void spikeIsDrawnAtEveryZoom() {
        TraceHistory h(TraceHistory::kMinDepth);
        const int64_t t0 = 1'800'000'000'000;
        // Twenty samples share each millisecond, so the 200,000 span ten seconds. Integer division
        // puts the spike at t0 + 6172; the other values stay within 0 to 6.
        for (int k = 0; k < 200'000; ++k) h.Add(k == 123'457 ? 1000 : k % 7, t0 + k / 20);
        TraceView view;
        view.resize(800, 400);
        view.SetHistory(&h);
        view.State().SetFollowWidth(std::nullopt);
        const double spike = double(h.Time(123'457));
        // Zero keeps the view on the whole history. A million milliseconds is far wider than the
        // data, ten thousand is about its length, and a hundred holds some 2000 samples.
        for (const double width : {0.0, 1e6, 1e4, 100.0}) {
            // Puts the spike a third of the way in from the left edge. The vertical range is read
            // back from Shown() after rendering, not taken from the zeros given here.
            if (width > 0) view.State().Hold({spike - width / 3, spike + 2 * width / 3, 0, 0});
            QImage image(view.size(), QImage::Format_RGB32);
            QPainter painter(&image);
            view.Render(painter, image.rect());
            // The painter must end before the image's pixels are read.
            painter.end();
            const PlotArea& plot = view.Plot();
            // Maps the spike's time linearly onto the plot: at a third of the shown range it falls
            // a third of the plot's width from the left.
            const int x =
                int(std::lround(plot.left + (spike - view.Shown().left) /
                                                (view.Shown().right - view.Shown().left) * plot.width));
            // Rows grow downwards, so the distance is measured from the high end: were the high
            // end 1000, the row would be the plot's top.
            const int y =
                int(std::floor(plot.top + (view.Shown().high - 1000) /
                                              (view.Shown().high - view.Shown().low) * plot.height));
            bool red = false;
            // Allows one column either side for rounding; the row must match.
            for (int dx = -1; dx <= 1; ++dx) {
                const QRgb c = image.pixel(x + dx, y);
                red |= qRed(c) > 180 && qGreen(c) < 90 && qBlue(c) < 90;
            }
            QVERIFY2(red, qPrintable(QString("width %1 ms: no red at %2,%3").arg(width).arg(x).arg(y)));
        }
    }

    // A click places cursor A at its time, Shift+click cursor B.
    void clickPlacesCursors() {
        Trace().OpenLive();
        TraceView& view = Trace().Live()->View();
        Send(*m_board, {1, 2, 3}, 3);
        view.Flush();
        const PlotArea& plot = view.Plot();
        // Truncated to whole pixels, so the expected time below is worked out from this point and
        // not from the exact quarter.
        const QPoint at(int(plot.left + plot.width / 4), int(plot.top + plot.height / 2));
        // Copied before the click, so the expected time rests on the range that was on screen when
        // the mouse was pressed.
        const TraceBox shown = view.Shown();
        QTest::mouseClick(&view, Qt::LeftButton, {}, at);
        QVERIFY(view.State().CursorA());
        const double expected = shown.left + (at.x() - plot.left) / plot.width * (shown.right - shown.left);
        // One pixel's worth of time is the tolerance.
        QVERIFY(std::fabs(*view.State().CursorA() - expected) <= (shown.right - shown.left) / plot.width);
        QTest::mouseClick(&view, Qt::LeftButton, Qt::ShiftModifier, at + QPoint(40, 0));
        QVERIFY(view.State().CursorB() && *view.State().CursorB() > *view.State().CursorA());

        // The readout under the mouse: the newest value, at the right edge, with its time and number.
        Send(*m_board, {9}, 4);
        Trace().Live()->SetFollowWidth(std::nullopt);
        // One pixel inside the right edge, so the point still lies in the plot.
        const QPointF right(plot.left + plot.width - 1, plot.top + plot.height / 2);
        // Built by hand and sent directly, so the move is handled before sendEvent() returns and
        // doesn't depend on where the real pointer is.
        QMouseEvent move(QEvent::MouseMove, right, view.mapToGlobal(right), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&view, &move);
        const QString readout = QString::fromStdString(view.ReadoutText());
        // The readout numbers values from one, so the sample at index 3 is value 4.
        QVERIFY2(readout.startsWith("9\n") && readout.endsWith("value 4 of the trace"), qPrintable(readout));

        // The depth chosen in the panel is the history's.
        auto* depth = Trace().Live()->findChild<QComboBox*>("TraceDepth");
        depth->setCurrentIndex(depth->findText("2 M values"));
        QCOMPARE(Trace().History().Depth(), uint64_t(2'000'000));
    }

    // A recording opens in a trace of its own with its own times and marks; a bad one is refused at its
    // line and nothing of it is shown; a long load can be cancelled.
    void reviewsRecording() {
        // Midnight UTC at the start of 2026, which is 01:00 at the +01:00 offset written in the
        // rows.
        const int64_t t0 = 1'767'225'600'000;
        std::string text = kRecordingHeader;
        for (int k = 0; k < 1000; ++k) {
            // An event row without a value, placed before sample 500. It must come out as a mark
            // and leave the count of values at 1000.
            if (k == 500)
                AppendRecordingRow(text, "2026-01-01T01:00:00.500+01:00", 500, "board lost: COM1",
                                   std::nullopt);
            const std::string frame = "#!" + std::to_string(k);
            char time[40];
            // With k below 1000 the seconds stay 00 and k is the milliseconds: 37 gives
            // 01:00:00.037.
            std::snprintf(time, sizeof time, "2026-01-01T01:00:%02d.%03d+01:00", k / 1000, k % 1000);
            AppendRecordingRow(text, time, k, frame, k);
        }
        const QString good = m_dir.filePath("good.csv");
        QFile file(good);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.data(), qint64(text.size()));
        file.close();
        TraceWindow& window = Trace().OpenRecording(good.toStdString());
        QVERIFY(window.windowTitle().startsWith("Trace — good.csv"));
        // Loading goes on in turns of the event loop, which this polling keeps running.
        QTRY_VERIFY(!Trace().Loading(0));
        const TraceHistory* h = Trace().ReviewHistory(0);
        QVERIFY(h);
        QCOMPARE(h->Count(), uint64_t(1000));
        QCOMPARE(h->Value(999), 999);
        QCOMPARE(h->Time(999), t0 + 999);
        QCOMPARE(int(h->Marks().size()), 1);
        QCOMPARE(window.View().Statistics().count, uint64_t(1000));
        // Closed, a review lets its values go.
        window.close();
        QVERIFY(!Trace().ReviewHistory(0));

        ModalBoxes boxes;
        const QString bad = m_dir.filePath("bad.csv");
        QFile badFile(bad);
        QVERIFY(badFile.open(QIODevice::WriteOnly));
        badFile.write(QByteArray::fromStdString(text.substr(0, 200)) + "\nnonsense\n");
        badFile.close();
        Trace().OpenRecording(bad.toStdString());
        // Reviews are numbered in the order they were opened, and closing the first doesn't free
        // its number: this one is 1 and the next is 2.
        QTRY_VERIFY(!Trace().Loading(1));
        QVERIFY(!Trace().ReviewHistory(1));
        QTRY_COMPARE(boxes.Seen().size(), 1);
        QVERIFY2(boxes.Seen()[0].detail.startsWith(bad + ":"), qPrintable(boxes.Seen()[0].detail));

        // Large enough to take several turns; cancelled before it ends.
        QFile big(m_dir.filePath("big.csv"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        big.write(text.data(), qint64(text.size()));
        // Appends the rows 400 more times without the header, for 401,000 values in all. The
        // header's sizeof includes the terminating zero, hence the minus one; this holds only
        // while it is an array, not a pointer.
        for (int k = 0; k < 400; ++k)
            big.write(text.data() + sizeof kRecordingHeader - 1,
                      qint64(text.size() - sizeof kRecordingHeader + 1));
        big.close();
        TraceWindow& bigWindow = Trace().OpenRecording(big.fileName().toStdString());
        // Gives the load a moment to start, so the cancel meets it on its way.
        QTest::qWait(1);
        bigWindow.findChild<QPushButton*>("TraceCancel")->click();
        // Checked without polling: the cancel must have taken effect by the time the click
        // returns.
        QVERIFY(!Trace().Loading(2));
        QVERIFY(!Trace().ReviewHistory(2));
    }
};

TOLVANE_GUI_TEST_MAIN(TraceWindowTest)
#include "TraceWindowTest.moc"
