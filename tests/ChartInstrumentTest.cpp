#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>
#include <cstdlib>
#include <ctime>
#include <functional>

#include "display/ChartViewState.h"
#include "platform/eventloop/Clocks.h"
#include "support/ConsoleOnPty.h"
#include "support/ContextMenuPick.h"

namespace {
QWidget* Chart() {
    return Form1->Chart1->Handle();
}

ChartBox Shown() {
    const TChart::Drawing& d = Form1->Chart1->Drawn();
    return {d.left, d.right, d.low, d.high};
}

QPoint Pixel(double x, double y) {
    const PixelPoint p = ChartViewState::ToPixels(Shown(), Form1->Chart1->Plot(), x, y);
    return QPoint(int(std::lround(p.x)), int(std::lround(p.y)));
}

void Plot(const std::vector<int>& values) {
    for (int v : values) PlotValueFrame(*Form1->Series1, Form1->Arrivals(), v);
    Form1->Chart1->Flush();
}

// Index k holds 10 k - 1000: -1000 at the left, 990 at the right.
void PlotRamp() {
    std::vector<int> values;
    for (int k = 0; k < 200; ++k) values.push_back(10 * k - 1000);
    Plot(values);
}

void Drag(Qt::MouseButton button, QPoint from, QPoint to) {
    QTest::mousePress(Chart(), button, {}, from);
    QTest::mouseMove(Chart(), (from + to) / 2);
    QTest::mouseMove(Chart(), to);
    QTest::mouseRelease(Chart(), button, {}, to);
}

void Hover(QPoint at) {
    QMouseEvent move(QEvent::MouseMove, at, Chart()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(Chart(), &move);
}

void Leave() {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(Chart(), &leave);
}

QImage Picture() {
    return Chart()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels that differ, outside the rectangle `except`.
int Differences(const QImage& a, const QImage& b, const QRect& except = {}) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += !except.contains(x, y) && a.pixel(x, y) != b.pixel(x, y);
    return n;
}

bool IsRed(QRgb c) {
    return qRed(c) > 180 && qGreen(c) < 90 && qBlue(c) < 90;
}

// Runs `answer` on the Vertical Range dialog once it is open.
void OnRangeDialog(std::function<void(QDialog*)> answer) {
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != "VerticalRangeDialog") return;
        poll->stop();
        poll->deleteLater();
        answer(dialog);
    });
    poll->start();
}

void Fill(QDialog* dialog, const QString& minimum, const QString& maximum) {
    dialog->findChild<QRadioButton*>("Fixed")->click();
    dialog->findChild<QLineEdit*>("Minimum")->setText(minimum);
    dialog->findChild<QLineEdit*>("Maximum")->setText(maximum);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

// Within a pixel of the expected box.
void CompareBox(const ChartBox& got, const ChartBox& expected) {
    const PlotArea& plot = Form1->Chart1->Plot();
    const double across = (expected.right - expected.left) / plot.width * 1.5;
    const double up = (expected.high - expected.low) / plot.height * 1.5;
    QVERIFY2(std::abs(got.left - expected.left) <= across && std::abs(got.right - expected.right) <= across &&
                 std::abs(got.low - expected.low) <= up && std::abs(got.high - expected.high) <= up,
             qPrintable(QString("shown %1..%2 x %3..%4, expected %5..%6 x %7..%8")
                            .arg(got.left)
                            .arg(got.right)
                            .arg(got.low)
                            .arg(got.high)
                            .arg(expected.left)
                            .arg(expected.right)
                            .arg(expected.low)
                            .arg(expected.high)));
}
}  // namespace

class ChartInstrumentTest : public QObject {
    Q_OBJECT
    std::unique_ptr<PtyBoard> m_board;

private slots:
    void init() { m_board = OpenConsoleOnBoard(); }
    void cleanup() {
        DestroyMainWindow();
        m_board.reset();
    }

    void zoomDragUnzoomDragAndResetZoom() {
        PlotRamp();
        const ChartBox whole{0, 199, -1000, 990};
        QCOMPARE(Shown(), whole);
        const QImage before = Picture();

        // The rectangle is drawn while dragging.
        const QPoint from = Pixel(50, 500);
        const QPoint to = Pixel(100, -200);
        QTest::mousePress(Chart(), Qt::LeftButton, {}, from);
        QTest::mouseMove(Chart(), to);
        const QImage dragging = Picture();
        int dark = 0;
        for (int x = from.x() + 2; x < to.x() - 2; ++x) dark += qGray(dragging.pixel(x, from.y())) < 60;
        QVERIFY2(dark > (to.x() - from.x()) / 4, qPrintable(QString::number(dark)));
        QTest::mouseRelease(Chart(), Qt::LeftButton, {}, to);
        CompareBox(Shown(), {50, 100, -200, 500});
        QVERIFY(Form1->Chart1->Zoomed());
        QVERIFY2(Differences(before, Picture()) > 500, "the zoomed line is drawn anew");

        // A click changes nothing; a drag towards the top-left returns to the whole window.
        const ChartBox zoomed = Shown();
        QTest::mouseClick(Chart(), Qt::LeftButton, {}, Pixel(70, 0));
        QCOMPARE(Shown(), zoomed);
        Drag(Qt::LeftButton, Pixel(90, 100), Pixel(60, 400));
        QCOMPARE(Shown(), whole);
        // The mouse is still over the plot and reads a point; gone, the picture is the first one again.
        QVERIFY(Form1->Chart1->ReadPoint());
        Leave();
        QCOMPARE(Differences(before, Picture()), 0);

        Drag(Qt::LeftButton, Pixel(20, 900), Pixel(180, -900));
        CompareBox(Shown(), {20, 180, -900, 900});
        PickFromContextMenu(Chart(), "Reset Zoom");
        QCOMPARE(Shown(), whole);
        QVERIFY(!Form1->Chart1->Zoomed());
    }

    // Through the window as a desktop delivers it: a right drag pans and opens no menu, a right
    // click without a drag opens it.
    void rightDragPansRightClickOpensTheMenu() {
        PlotRamp();
        Drag(Qt::LeftButton, Pixel(50, 500), Pixel(100, -200));
        const ChartBox zoomed = Shown();
        int menus = 0;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* menu = QApplication::activePopupWidget()) {
                ++menus;
                menu->close();
            }
        });
        poll.start();
        QWindow* window = Form1->Handle()->windowHandle();
        const auto inWindow = [&](QPoint p) { return Chart()->mapTo(Form1->Handle(), p); };
        const QPoint from = Pixel(75, 0);
        const QPoint to = from + QPoint(40, 0);
        QTest::mousePress(window, Qt::RightButton, {}, inWindow(from));
        QTest::mouseMove(window, inWindow(from + QPoint(20, 0)));
        QTest::mouseMove(window, inWindow(to));
        QTest::mouseRelease(window, Qt::RightButton, {}, inWindow(to));
        QTest::qWait(50);
        QCOMPARE(menus, 0);
        const ChartBox panned = Shown();
        const double step = 40 / Form1->Chart1->Plot().width * (zoomed.right - zoomed.left);
        QVERIFY2(std::abs(panned.left - (zoomed.left - step)) < 1e-6,
                 qPrintable(QString::number(panned.left)));
        QCOMPARE(panned.right - panned.left, zoomed.right - zoomed.left);
        QCOMPARE(panned.low, zoomed.low);

        QTest::mouseClick(window, Qt::RightButton, {}, inWindow(from));
        QTRY_COMPARE(menus, 1);
        QCOMPARE(Shown(), panned);
    }

    // Held, the picture stays while values go on into the window, the log and the menus' values;
    // Run shows the newest at once.
    void holdKeepsThePictureRunShowsTheNewest() {
        m_board->write("#!100\r#!-100\r#!50\r");
        QTRY_COMPARE(Form1->Series1->YValues.Value(199), 50.0);
        Form1->Chart1->Flush();
        Chart()->setFocus();
        QTest::keyClick(Chart(), Qt::Key_Space);
        QVERIFY(Form1->Chart1->Held());
        QCOMPARE(Form1->Chart1->Drawn().badge, std::string("Held: 0 new values"));
        const QImage held = Picture();
        const std::vector<double> heldValues = Form1->Chart1->Drawn().ys;

        m_board->write("#!7000\r#!-7000\r#!3000\r");
        QTRY_COMPARE(Form1->Series1->YValues.Value(199), 3000.0);
        QTRY_COMPARE(Form1->mmResponse->Lines()->Strings(Form1->mmResponse->Lines()->Count() - 1),
                     std::string("#!3000"));
        Form1->Chart1->Flush();
        QCOMPARE(Form1->Chart1->Drawn().badge, std::string("Held: 3 new values"));
        QCOMPARE(Form1->Chart1->Drawn().ys, heldValues);
        const PlotArea& plot = Form1->Chart1->Plot();
        const QRect badge(int(plot.left + plot.width) - 160, 0, 170, int(plot.top) + 25);
        QCOMPARE(Differences(held, Picture(), badge), 0);
        QVERIFY2(Differences(held, Picture()) > 0, "the count of new values shows");

        // Copy Values takes what the chart holds.
        PickFromContextMenu(Chart(), "Copy Values");
        QVERIFY(QGuiApplication::clipboard()->text().endsWith("\n100\n-100\n50\n"));

        const QStringList entries = PickFromContextMenu(Chart(), "Run");
        QVERIFY(entries.contains("Run"));
        QVERIFY(!Form1->Chart1->Held());
        QCOMPARE(DrawnValue(199), 3000.0);
        QCOMPARE(DrawnValue(198), -7000.0);
        QCOMPARE(Form1->Chart1->Drawn().badge, std::string());

        // Space and the menu's entry are one switch.
        PickFromContextMenu(Chart(), "Hold");
        QVERIFY(Form1->Chart1->Held());
        QTest::keyClick(Chart(), Qt::Key_Space);
        QVERIFY(!Form1->Chart1->Held());
    }

    // The readout of the point under the mouse and at the keyboard cursor: value, place and time.
    void readoutUnderTheMouseAndWithTheKeys() {
        Plot({5, -20, 40, 15, 30});
        // Known arrival times (the test runs in UTC): 11:30:12.345 plus k ms.
        Form1->Chart1->PointTime = [](int k) { return std::optional<int64_t>(1765884612345 + k); };
        Form1->Chart1->Flush();
        const QImage plain = Picture();

        Hover(Pixel(196, 40) + QPoint(1, 2));
        QCOMPARE(Form1->Chart1->ReadPoint(), std::optional<int>(197));
        QCOMPARE(Form1->Chart1->ReadoutText(), std::string("40\n2 before newest\n11:30:12.542"));
        const QImage reading = Picture();
        const int changed = Differences(plain, reading);
        QVERIFY2(changed > 100, qPrintable(QString::number(changed)));
        // The point itself stays in sight: the readout is beside it, not on it.
        const QPoint point = Pixel(197, 40);
        bool red = false;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy) red = red || IsRed(reading.pixel(point + QPoint(dx, dy)));
        QVERIFY(red);

        // A start-up zero, far left.
        Hover(Pixel(3, 0));
        QCOMPARE(Form1->Chart1->ReadoutText(), std::string("0\n196 before newest\n11:30:12.348"));
        Leave();
        QCOMPARE(Form1->Chart1->ReadoutText(), std::string());
        QCOMPARE(Differences(plain, Picture()), 0);

        // Tab brings the focus from the button before it; Left and Right step from the newest.
        Form1->Handle()->activateWindow();
        Form1->btDIF->Handle()->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), Chart());
        QTest::keyClick(Chart(), Qt::Key_Left);
        QCOMPARE(Form1->Chart1->ReadoutText(), std::string("30\nnewest\n11:30:12.544"));
        QTest::keyClick(Chart(), Qt::Key_Left);
        QTest::keyClick(Chart(), Qt::Key_Left);
        QTest::keyClick(Chart(), Qt::Key_Right);
        QCOMPARE(Form1->Chart1->ReadoutText(), std::string("15\n1 before newest\n11:30:12.543"));
        QVERIFY(Differences(plain, Picture()) > 100);
    }

    // A click takes the focus from Open COMx and changes nothing else; Space then holds the chart
    // instead of pressing the button, which would close the port and send nothing either.
    void clickTakesTheFocus() {
        PlotRamp();
        Form1->Handle()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Form1->Handle()));
        Form1->btConnect->Handle()->setFocus();
        QCOMPARE(QApplication::focusWidget(), Form1->btConnect->Handle());
        const QPoint at = Pixel(70, 0);
        Hover(at);
        const ChartBox shown = Shown();
        const std::string readout = Form1->Chart1->ReadoutText();
        QVERIFY(!readout.empty());
        const QImage before = Picture();

        QTest::mouseClick(Chart(), Qt::LeftButton, {}, at);
        QCOMPARE(QApplication::focusWidget(), Chart());
        QCOMPARE(Shown(), shown);
        QVERIFY(!Form1->Chart1->Zoomed());
        QVERIFY(!Form1->Chart1->Held());
        QCOMPARE(Form1->Chart1->ReadoutText(), readout);
        QCOMPARE(Differences(before, Picture()), 0);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(Form1->Chart1->Held());
        QVERIFY(Form1->ComPort1->Connected());
        QCOMPARE(m_board->readAvailable(std::chrono::milliseconds(100)), std::string());
    }

    // The times the readout shows are those of the values' arrival.
    void valuesAreStampedWhenTheyArrive() {
        // The chart's clock is read once per turn of the event loop; the previous test's last turn may
        // not have ended yet, and its reading would be older than this test. The bracket is read from
        // the same clock: Qt 6.8's own rounds to the nearest millisecond where it truncates.
        QCoreApplication::processEvents();
        const int64_t before = Clocks::UnixMs();
        m_board->write("#!1\r#!2\r");
        QTRY_COMPARE(Form1->Series1->YValues.Value(199), 2.0);
        const int64_t after = Clocks::UnixMs();
        for (int k : {198, 199}) {
            const auto at = Form1->Arrivals().At(k);
            QVERIFY(at && *at >= before && *at <= after);
        }
        QCOMPARE(Form1->Arrivals().At(197), std::nullopt);
        Form1->Chart1->Flush();
        Hover(Pixel(199, 2));
        QVERIFY(QString::fromStdString(Form1->Chart1->ReadoutText()).startsWith("2\nnewest\n"));
    }

    // A fixed range clips what lies beyond it at the plot's edge; a minimum not below the maximum is
    // refused with a message and the dialog stays open.
    void fixedRangeClips() {
        std::vector<int> values(200, 50);
        values[100] = -1000;
        values[150] = 1000;
        Plot(values);
        OnRangeDialog([](QDialog* dialog) { Fill(dialog, "0", "100"); });
        PickFromContextMenu(Chart(), "Vertical Range…");
        QCOMPARE(Form1->Chart1->FixedRange(), std::optional<ValueRange>(ValueRange{0, 100}));
        QCOMPARE(Shown().low, 0.0);
        QCOMPARE(Shown().high, 100.0);

        const QImage image = Picture();
        const PlotArea& plot = Form1->Chart1->Plot();
        const int top = int(plot.top);
        const int bottom = int(plot.top + plot.height);
        int highest = image.height();
        int lowest = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (IsRed(image.pixel(x, y))) {
                    highest = std::min(highest, y);
                    lowest = std::max(lowest, y);
                }
        QCOMPARE(highest, top);
        QCOMPARE(lowest, bottom);
        // The spike up runs to the top edge beside its own column, the one down to the bottom edge.
        const auto redIn = [&](int x, int y) {
            for (int dx = -3; dx <= 3; ++dx)
                if (IsRed(image.pixel(x + dx, y))) return true;
            return false;
        };
        QVERIFY(redIn(Pixel(150, 0).x(), top));
        QVERIFY(redIn(Pixel(100, 0).x(), bottom));

        QString error;
        bool stayedOpen = false;
        OnRangeDialog([&](QDialog* dialog) {
            Fill(dialog, "5", "5");
            stayedOpen = dialog->isVisible();
            auto* label = dialog->findChild<QLabel*>("Error");
            error = label->isVisible() ? label->text() : QString();
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        });
        PickFromContextMenu(Chart(), "Vertical Range…");
        QVERIFY(stayedOpen);
        QCOMPARE(error, QString("The minimum must be below the maximum."));
        QCOMPARE(Form1->Chart1->FixedRange(), std::optional<ValueRange>(ValueRange{0, 100}));

        PickFromContextMenu(Chart(), "Automatic Range");
        QCOMPARE(Shown().low, -1000.0);
        QCOMPARE(Shown().high, 1000.0);
    }
};

int main(int argc, char** argv) {
    // The readout shows local time; UTC makes it the same everywhere.
    setenv("TZ", "UTC", 1);
    tzset();
    TApplication application(argc, argv);
    ChartInstrumentTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "ChartInstrumentTest.moc"
