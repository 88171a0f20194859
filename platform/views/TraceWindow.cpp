/*
 * Builds the trace's window and keeps the plot and its side panel in step. Follow, hold and range
 * choices go through signal handlers into the view's state, followed by StateChanged; each drawn
 * frame comes back through OnDrawn, which refreshes the hold box and rewrites the figures, less
 * often while values stream in. Recording, export, cancel and depth requests leave through
 * callbacks that the owner assigns and that may stay empty. Where code sets a control itself,
 * signals are blocked if the handler must not answer and left on where the handler is to do the
 * work.
 */
#include "platform/views/TraceWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

#include "display/VerticalRange.h"
#include "platform/controls/TApplication.h"

namespace {
struct Width {
    const char* name;
    double ms;  // 0: everything
};
// The milliseconds double as the combo box's item data, by which SetFollowWidth finds its entry.
constexpr Width kWidths[] = {{"1 s", 1e3},   {"10 s", 1e4},   {"1 min", 6e4},   {"10 min", 6e5},
                             {"1 h", 3.6e6}, {"6 h", 2.16e7}, {"24 h", 8.64e7}, {"All", 0}};
// Whole millions only: the caption divides in integers, so 2'500'000 would read as 2 M values.
constexpr uint64_t kDepths[] = {1'000'000,  2'000'000,  5'000'000,  10'000'000,
                                20'000'000, 50'000'000, 100'000'000};

// A text of more than 63 characters is cut off, not written past the buffer.
std::string Number(double v, int decimals = 3) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// The unit follows the magnitude and the sign stays: 20 gives 20.000 ms, -2500 gives -2.500 s.
std::string Duration(double ms) {
    if (std::fabs(ms) < 1000) return Number(ms, 3) + " ms";
    return Number(ms / 1000, 3) + " s";
}

// Handlers of the panel's controls run like any event handler: an error is shown in the error box.
template <class F>
void Run(F&& f) {
    Application->Dispatch(std::forward<F>(f));
}
}  // namespace

// The view and the panel start without a parent; layouts and splitter take them over, so they are
// deleted with the window. The controls get their first values before their handlers are
// connected, so setting those values calls no handler.
TraceWindow::TraceWindow(const std::string& title) {
    setObjectName("TraceWindow");
    setWindowTitle(QString::fromStdString(title));
    setWindowFlags(Qt::Window);
    // Closing only hides the window, so a pointer to it stays good afterwards.
    setAttribute(Qt::WA_DeleteOnClose, false);

    m_view = new TraceView;
    auto* panel = new QWidget;
    panel->setObjectName("TracePanel");
    auto* side = new QVBoxLayout(panel);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_statistics = new QLabel;
    m_statistics->setObjectName("TraceStatistics");
    m_statistics->setFont(fixed);
    m_statistics->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_cursors = new QLabel;
    m_cursors->setObjectName("TraceCursors");
    m_cursors->setFont(fixed);
    m_cursors->setTextInteractionFlags(Qt::TextSelectableByMouse);
    side->addWidget(m_statistics);
    side->addWidget(m_cursors);

    auto* form = new QFormLayout;
    m_follow = new QComboBox;
    m_follow->setObjectName("TraceFollow");
    for (const Width& w : kWidths) m_follow->addItem(w.name, w.ms);
    // Index 2 of kWidths, 1 min; a width inserted before it would move this default.
    m_follow->setCurrentIndex(2);
    form->addRow("Follow", m_follow);
    m_hold = new QCheckBox("Hold");
    m_hold->setObjectName("TraceHold");
    form->addRow(QString(), m_hold);
    m_timeForm = new QComboBox;
    m_timeForm->setObjectName("TraceTimeForm");
    m_timeForm->addItem("Since start");
    m_timeForm->addItem("Wall clock");
    form->addRow("Time", m_timeForm);
    m_fixed = new QCheckBox("Fixed range");
    m_fixed->setObjectName("TraceFixed");
    form->addRow(QString(), m_fixed);
    m_low = new QLineEdit("-100");
    m_low->setObjectName("TraceLow");
    m_high = new QLineEdit("100");
    m_high->setObjectName("TraceHigh");
    form->addRow("Minimum", m_low);
    form->addRow("Maximum", m_high);
    m_rangeError = new QLabel;
    m_rangeError->setWordWrap(true);
    m_rangeError->setStyleSheet("color: #a00000");
    form->addRow(m_rangeError);
    m_depth = new QComboBox;
    m_depth->setObjectName("TraceDepth");
    for (uint64_t d : kDepths)
        m_depth->addItem(QString::number(d / 1'000'000) + " M values", QVariant::fromValue<qulonglong>(d));
    // Index 3 of kDepths, 10 M values.
    m_depth->setCurrentIndex(3);
    form->addRow("Depth", m_depth);
    side->addLayout(form);

    // The button keeps the address of the callback member, not its present value: callbacks are
    // assigned after construction, and each click reads what is there then. An empty one makes the
    // click do nothing.
    const auto button = [&](const char* caption, const char* name, std::function<void()>* handler) {
        auto* b = new QPushButton(caption);
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this, [handler] {
            if (*handler) Run(*handler);
        });
        side->addWidget(b);
    };
    button("Open Recording…", "TraceOpenRecording", &OnOpenRecording);
    button("Export CSV…", "TraceExportCsv", &OnExportCsv);
    button("Export PNG…", "TraceExportPng", &OnExportPng);
    button("Export SVG…", "TraceExportSvg", &OnExportSvg);
    m_progressText = new QLabel;
    m_progressText->setWordWrap(true);
    m_progress = new QProgressBar;
    m_progress->setObjectName("TraceProgress");
    m_progress->setRange(0, 1000);
    m_cancel = new QPushButton("Cancel");
    m_cancel->setObjectName("TraceCancel");
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (OnCancelLoad) Run(OnCancelLoad);
    });
    side->addWidget(m_progressText);
    side->addWidget(m_progress);
    side->addWidget(m_cancel);
    SetProgress(std::nullopt);
    side->addStretch(1);

    auto* top = new QWidget;
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_view, 1);
    row->addWidget(panel, 0);
    m_splitter = new QSplitter(Qt::Vertical);
    m_splitter->setObjectName("TraceSplitter");
    m_splitter->addWidget(top);
    m_splitter->setStretchFactor(0, 1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(2, 2, 2, 2);
    outer->addWidget(m_splitter);
    resize(1000, 600);

    // A width of 0 becomes nullopt, which stands for everything. Picking a width also ends a hold,
    // hence Run before SyncControls, which then clears the check box.
    connect(m_follow, &QComboBox::currentIndexChanged, this, [this](int index) {
        const double ms = m_follow->itemData(index).toDouble();
        m_view->State().SetFollowWidth(ms > 0 ? std::optional<double>(ms) : std::nullopt);
        m_view->State().Run();
        SyncControls();
        m_view->StateChanged();
    });
    connect(m_hold, &QCheckBox::toggled, this, [this](bool on) {
        // A toggle that agrees with the state has nothing to change.
        if (on == m_view->State().Held()) return;
        if (on)
            m_view->State().Hold(m_view->Shown());
        else
            m_view->State().Run();
        m_view->StateChanged();
    });
    connect(m_timeForm, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_view->SetTimeForm(index == 1 ? TimeTicks::Form::WallClock : TimeTicks::Form::Elapsed);
    });
    connect(m_fixed, &QCheckBox::toggled, this, [this] { ApplyRange(); });
    connect(m_low, &QLineEdit::editingFinished, this, [this] { ApplyRange(); });
    connect(m_high, &QLineEdit::editingFinished, this, [this] { ApplyRange(); });
    connect(m_depth, &QComboBox::currentIndexChanged, this, [this](int index) {
        const uint64_t depth = m_depth->itemData(index).toULongLong();
        if (OnDepth) Run([&] { OnDepth(depth); });
    });
    m_panelLater = new QTimer(this);
    m_panelLater->setSingleShot(true);
    connect(m_panelLater, &QTimer::timeout, this, [this] { UpdatePanel(); });
    // Within 250 ms of the last rewrite, a frame drawn for the stream only books a later one: 100
    // ms after it, the timer is set to 150 ms. A booked timer is not restarted, or a steady stream
    // would keep pushing it back. Frames drawn for other reasons go straight to UpdatePanel.
    m_view->OnDrawn = [this] {
        SyncControls();
        constexpr int kPanelMs = 250;
        const qint64 since = m_panelWritten.isValid() ? m_panelWritten.elapsed() : kPanelMs;
        if (m_view->DrawnForStream() && since < kPanelMs) {
            if (!m_panelLater->isActive()) m_panelLater->start(int(kPanelMs - since));
            return;
        }
        UpdatePanel();
    };
    UpdatePanel();
}

TraceWindow::~TraceWindow() = default;

void TraceWindow::SetHistory(const TraceHistory* history) {
    m_view->SetHistory(history);
}

void TraceWindow::SetLowerPane(QWidget* pane) {
    if (m_lower == pane) return;
    if (m_lower) {
        // deleteLater waits for the event loop, so the old pane is hidden to give up its place at
        // once.
        m_lower->hide();
        m_lower->deleteLater();
    }
    m_lower = pane;
    if (pane) {
        m_splitter->addWidget(pane);
        m_splitter->setStretchFactor(1, 0);
    }
}

// The text is independent of the share: none with a text takes away the bar and the Cancel button
// but leaves the text standing.
void TraceWindow::SetProgress(std::optional<double> share, const std::string& text) {
    m_progress->setVisible(share.has_value());
    m_cancel->setVisible(share.has_value());
    m_progressText->setVisible(!text.empty());
    m_progressText->setText(QString::fromStdString(text));
    // The bar counts thousandths: 0.4567 gives 457, and 1.2 is clamped to 1000.
    if (share) m_progress->setValue(int(std::lround(std::clamp(*share, 0.0, 1.0) * 1000)));
}

void TraceWindow::ShowDepth(uint64_t depth) {
    for (int i = 0; i < m_depth->count(); ++i)
        if (m_depth->itemData(i).toULongLong() == depth) {
            // Unblocked, the change would come back through OnDepth as a new choice. A depth
            // missing from the list leaves the selection as it is.
            const QSignalBlocker quiet(m_depth);
            m_depth->setCurrentIndex(i);
        }
}

void TraceWindow::SetFollowWidth(std::optional<double> widthMs) {
    // None is looked up as 0, the data of All. A changed selection lets the combo box's handler
    // set the state; selecting the current index again would emit nothing, so that case and an
    // unlisted width set the state directly.
    const int index = m_follow->findData(widthMs ? *widthMs : 0.0);
    if (index >= 0 && index != m_follow->currentIndex())
        m_follow->setCurrentIndex(index);
    else {
        m_view->State().SetFollowWidth(widthMs);
        m_view->StateChanged();
    }
    m_view->Flush();
}

void TraceWindow::SyncControls() {
    const QSignalBlocker quiet(m_hold);
    m_hold->setChecked(m_view->State().Held());
}

void TraceWindow::ApplyRange() {
    if (!m_fixed->isChecked()) {
        m_rangeError->clear();
        m_view->State().SetFixedRange(std::nullopt);
        m_view->StateChanged();
        return;
    }
    const VerticalRangeInput input =
        ReadVerticalRange(m_low->text().toStdString(), m_high->text().toStdString());
    m_rangeError->setText(QString::fromStdString(input.error));
    // With unusable limits the range set before stays in force while the error is shown.
    if (!input.range) return;
    m_view->State().SetFixedRange(input.range);
    m_view->StateChanged();
}

std::string TraceWindow::StatisticsText() const {
    return m_statistics->text().toStdString();
}

std::string TraceWindow::CursorText() const {
    return m_cursors->text().toStdString();
}

void TraceWindow::UpdatePanel() {
    // This rewrite also serves a booked one, and the restarted clock is what OnDrawn measures
    // from.
    m_panelLater->stop();
    m_panelWritten.start();
    // Every line always there, so the panel does not change its layout as values come and go.
    const TraceStatistics& s = m_view->Statistics();
    const bool between = m_view->State().CursorA() && m_view->State().CursorB();
    // Without values these figures mean nothing, so each shows a dash; the count and the rate are
    // printed regardless.
    const auto or_ = [&](const std::string& text) { return s.count ? text : std::string("-"); };
    std::string text = between ? "Between the cursors\n" : "Shown\n";
    text += "count     " + std::to_string(s.count) + "\n";
    text += "minimum   " + or_(std::to_string(s.min)) + "\n";
    text += "maximum   " + or_(std::to_string(s.max)) + "\n";
    text += "mean      " + or_(Number(s.mean)) + "\n";
    text += "std dev   " + or_(Number(s.stdDev)) + "\n";
    text += "RMS       " + or_(Number(s.rms)) + "\n";
    text += "peak-peak " + or_(std::to_string(s.peakToPeak)) + "\n";
    text += "values/s  " + Number(s.perSecond, 1);
    m_statistics->setText(QString::fromStdString(text));

    const TraceHistory* h = m_view->History();
    const auto valueAt = [&](double ms) -> std::optional<int32_t> {
        if (!h || h->Empty()) return std::nullopt;
        // The newest value at or before the cursor: what the line shows there.
        uint64_t k = h->LowerBound(std::floor(ms) + 1);
        // The search starts at the next whole millisecond: for a cursor at 1500.7 it is 1501, so k
        // - 1 is the last value stamped 1500 or earlier. When k is First, no held value is that
        // old and k - 1 would lie outside the history.
        if (k == h->First()) return std::nullopt;
        return h->Value(k - 1);
    };
    const auto& a = m_view->State().CursorA();
    const auto& b = m_view->State().CursorB();
    const int64_t origin = h ? h->OriginMs() : 0;
    std::string c;
    const auto line = [&](const char* name, const std::optional<double>& at) {
        c += std::string(name) + "       ";
        if (!at) {
            c += "-\n";
            return;
        }
        const auto v = valueAt(*at);
        // Seconds since the history's origin, whichever time axis is chosen: a cursor 12345 ms
        // after it reads 12.345 s.
        c += Number((*at - double(origin)) / 1000, 3) + " s  " + (v ? std::to_string(*v) : std::string("-")) +
             "\n";
    };
    line("A", a);
    line("B", b);
    const std::optional<int32_t> va = a ? valueAt(*a) : std::nullopt, vb = b ? valueAt(*b) : std::nullopt;
    // B minus A, so negative when B lies before A. The frequency below takes the magnitude: 20 ms
    // apart either way gives 50.000 Hz, and cursors at the same time give a dash instead of a
    // division by zero.
    const double dt = a && b ? *b - *a : 0;
    c += "Δt      " + (a && b ? Duration(dt) : std::string("-")) + "\n";
    // Widened before subtracting: 2147483647 minus -1 does not fit in 32 bits.
    c += "Δvalue  " + (va && vb ? std::to_string(int64_t{*vb} - *va) : std::string("-")) + "\n";
    c += "1/Δt    " + (a && b && dt != 0 ? Number(1000.0 / std::fabs(dt), 3) + " Hz" : std::string("-"));
    m_cursors->setText(QString::fromStdString(c));
}

void TraceWindow::CloseWith(QWidget* window) {
    window->installEventFilter(this);
}

bool TraceWindow::eventFilter(QObject* watched, QEvent* e) {
    // Before the main window goes, so the trace does not keep the program running on its own.
    if (e->type() == QEvent::Close && watched != this) close();
    // The base class answers false, so the close event still goes on to the watched window.
    return QWidget::eventFilter(watched, e);
}

void TraceWindow::closeEvent(QCloseEvent* e) {
    QWidget::closeEvent(e);
    // Reached by the operator's close and by the close() in eventFilter alike.
    if (OnClosed) OnClosed();
}
