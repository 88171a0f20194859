/*
 * Shows a log of timed lines, one row each, and lets the operator search, filter, highlight,
 * select, copy and save them. The scroll area counts rows by index among the lines shown, while
 * the selection and the top row are kept as line numbers, which still name the same line after
 * older ones go. ShownCount, ShownNumber and ShownIndexAtOrAfter translate between the two, from
 * the search's matches while the filter is on and from the log otherwise. Changed arms a timer,
 * and Sync then brings search, selection and scroll range up to date before the repaint. The
 * search runs in steps off a zero timer, so its matches may trail the log for a while.
 */
#include "platform/views/TimedLogView.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "platform/eventloop/Clocks.h"

namespace {
// Lines searched per turn of the event loop: a regular expression takes some 100 ns a line, so a step
// holds the window for well under 50 ms.
constexpr size_t kSearchStep = 100'000;
// Colours the highlight rules take in turn.
constexpr uint32_t kRuleColours[] = {0xFFF59D, 0xA5D6A7, 0x90CAF9, 0xF48FB1, 0xFFCC80, 0xCE93D8};
// Painted after the row's own background and before the text, so a match stands out on selected
// and highlighted rows too.
constexpr uint32_t kMatchColour = 0xFFD54F;

// A typed pattern as the frames' bytes: a control character's picture stands for the character, and a
// character beyond Latin-1 for a byte no frame holds.
std::string PatternBytes(const QString& text) {
    std::string bytes;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // U+2400 to U+241F are the pictures of 0x00 to 0x1F, so U+240D becomes 0x0D. The picture
        // of DEL stands apart at U+2421, hence its own case.
        if (u >= 0x2400 && u < 0x2420)
            bytes += static_cast<char>(u - 0x2400);
        else if (u == 0x2421)
            bytes += '\x7f';
        else if (u <= 0xFF)
            bytes += static_cast<char>(u);
        else
            bytes += '\x01';
    }
    return bytes;
}

// The size is passed along, so a zero byte inside the text does not cut it short.
QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
}  // namespace

// The lines in sight: one row each, painted from the log as it is now.
class TimedLogLines : public QAbstractScrollArea {
public:
    explicit TimedLogLines(TimedLogView& pane) : QAbstractScrollArea(&pane), m_pane(pane) {
        setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        // Always on, so the viewport keeps its width when the lines outgrow its height.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setFocusPolicy(Qt::StrongFocus);
        // paintEvent fills just the selected and coloured rows; the rest of the background comes
        // from this automatic fill.
        viewport()->setBackgroundRole(QPalette::Base);
        viewport()->setAutoFillBackground(true);
        // The horizontal bar counts pixels, the vertical one lines.
        horizontalScrollBar()->setSingleStep(20);
    }

    // At least 1, because heights and mouse positions are divided by it.
    int LineHeight() const { return std::max(1, fontMetrics().height()); }
    // Whole rows, rounded down, though paintEvent also draws a row cut off at the bottom. At least
    // 1, so a tiny viewport still has a page to move by.
    int LinesFitting() const { return std::max(1, viewport()->height() / LineHeight()); }

    // The scroll bar's range for the lines shown; at the end it follows the newest.
    void SetRange() {
        QScrollBar* bar = verticalScrollBar();
        const size_t count = m_pane.ShownCount();
        const int fit = LinesFitting();
        // Taking the larger of the two first keeps the unsigned subtraction from wrapping: 100
        // lines with room for 30 give 70, 10 lines give 0.
        const int maximum = static_cast<int>(std::max<size_t>(count, static_cast<size_t>(fit)) - fit);
        int top = 0;
        if (m_follow) {
            top = maximum;
        } else if (m_top) {
            // The line that was on top may have been dropped or filtered out; the next one shown
            // takes its place, as far as the range allows.
            top = static_cast<int>(std::min<size_t>(m_pane.ShownIndexAtOrAfter(*m_top), maximum));
        }
        // Changing the bar calls scrollContentsBy. Without the flag, a range that shrinks and
        // pulls the value down to its new maximum would pass for the operator scrolling to the
        // end, and following would switch on.
        m_setting = true;
        bar->setRange(0, maximum);
        bar->setPageStep(fit);
        bar->setValue(top);
        m_setting = false;
        // Needed even when the value stays the same, as the line at that index may now be another
        // one.
        NoteTop();
        horizontalScrollBar()->setRange(0, std::max(0, m_widest - viewport()->width()));
        horizontalScrollBar()->setPageStep(viewport()->width());
    }

    size_t TopIndex() const { return static_cast<size_t>(std::max(0, verticalScrollBar()->value())); }

    // Moves no further than it takes to bring the row in sight. With rows 10 to 39 showing, index
    // 40 sets the top to 40 + 1 - 30 = 11, and index 25 moves nothing. The bar's change goes
    // through scrollContentsBy, so it ends or resumes following just as a drag of the bar does.
    void ScrollTo(size_t index) {
        const size_t top = TopIndex();
        const size_t fit = static_cast<size_t>(LinesFitting());
        if (index < top)
            verticalScrollBar()->setValue(static_cast<int>(index));
        else if (index >= top + fit)
            verticalScrollBar()->setValue(static_cast<int>(index + 1 - fit));
    }

    // Nothing for a point below the last line, so a click there leaves the selection alone.
    std::optional<uint64_t> NumberAt(const QPoint& at) const {
        const size_t index = TopIndex() + static_cast<size_t>(std::max(0, at.y()) / LineHeight());
        if (index >= m_pane.ShownCount()) return std::nullopt;
        return m_pane.ShownNumber(index);
    }

protected:
    void scrollContentsBy(int, int) override {
        // A scroll that did not come from SetRange decides whether the view follows: reaching the
        // end resumes it, leaving the end stops it.
        if (!m_setting) {
            m_follow = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
            NoteTop();
        }
        // The whole viewport is repainted instead of shifting the pixels already there, since
        // paintEvent places the rows from the bars' values.
        viewport()->update();
    }
    void resizeEvent(QResizeEvent* event) override {
        QAbstractScrollArea::resizeEvent(event);
        // Another height fits another number of rows, which changes the range and the page step.
        SetRange();
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        if (const auto number = NumberAt(event->position().toPoint()))
            m_pane.Select(*number, event->modifiers() & Qt::ShiftModifier);
    }
    void contextMenuEvent(QContextMenuEvent* event) override { m_pane.ShowContextMenu(event->globalPos()); }
    // The lines hold the focus, but the keys act on the selection and the search bar, which belong
    // to the pane.
    void keyPressEvent(QKeyEvent* event) override { m_pane.keyPressEvent(event); }

    // Works in two passes: the first turns the rows in sight into text and measures them, the
    // second paints. The hex column's place depends on the widest of these rows, so no row can be
    // painted before all are measured.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(viewport());
        const QFontMetrics metrics(font());
        const int height = LineHeight();
        // A margin of 4 pixels, shifted left by the horizontal scroll.
        const int left = 4 - horizontalScrollBar()->value();
        const size_t count = m_pane.ShownCount();
        const QColor selected = palette().color(QPalette::Highlight);
        const QColor selectedText = palette().color(QPalette::HighlightedText);
        const QColor text = palette().color(QPalette::Text);
        const LineMatcher& search = m_pane.m_search.Matcher();
        std::optional<std::pair<uint64_t, uint64_t>> selection;
        // The anchor may lie after the caret when the selection was extended upwards, so the two
        // are put in order first.
        if (m_pane.m_anchor && m_pane.m_caret) selection = std::minmax(*m_pane.m_anchor, *m_pane.m_caret);
        // The lines in sight, each made into text and measured once.
        struct Row {
            uint64_t number;
            TimedLog::Line line;
            QString time;
            QString frame;
            int timeWidth;
            int frameWidth;
        };
        std::vector<Row> rows;
        // Goes on while a row's top edge is inside the viewport, so a row cut off at the bottom is
        // painted as well.
        for (size_t index = TopIndex(), y = 0; index < count && y < size_t(viewport()->height());
             ++index, y += static_cast<size_t>(height)) {
            const uint64_t number = m_pane.ShownNumber(index);
            const TimedLog::Line line = m_pane.m_log.At(number);
            QString time = FromUtf8(m_pane.m_text.Time(m_pane.m_log, number)) + ' ' +
                           FromUtf8(TimedLogText::Arrow(line.direction)) + ' ';
            QString frame = FromUtf8(TimedLogText::Shown(line.bytes));
            const int timeWidth = metrics.horizontalAdvance(time);
            const int frameWidth = metrics.horizontalAdvance(frame);
            rows.push_back({number, line, std::move(time), std::move(frame), timeWidth, frameWidth});
        }
        // The hex stands in one column, after the widest time and frame in sight.
        int hexLeft = 0;
        if (m_pane.m_text.Hex())
            for (const Row& r : rows) hexLeft = std::max(hexLeft, r.timeWidth + r.frameWidth);
        int y = 0;
        for (const Row& r : rows) {
            const uint64_t number = r.number;
            const TimedLog::Line& line = r.line;
            const QString& time = r.time;
            const QString& frame = r.frame;
            const int frameLeft = left + r.timeWidth;
            const int frameWidth = r.frameWidth;
            // Compared by line number, not by row, so the selection holds when the filter changes
            // which rows stand between its ends.
            const bool isSelected = selection && number >= selection->first && number <= selection->second;
            const QRect row(0, y, viewport()->width(), height);
            // The selection's colour wins over a highlight rule's.
            if (isSelected) {
                painter.fillRect(row, selected);
            } else if (const auto colour = m_pane.m_rules.ColourOf(line.bytes)) {
                painter.fillRect(row, QColor::fromRgb(*colour));
            }
            // Each byte is one character of the frame as shown, so a match's bytes are its characters.
            if (search.Active())
                for (const auto& [begin, end] : search.Spans(line.bytes)) {
                    // The text before the match is measured as a whole, so the box sits where
                    // drawText puts the characters even if their widths differ.
                    const int x0 =
                        frameLeft + metrics.horizontalAdvance(frame.left(static_cast<qsizetype>(begin)));
                    const int x1 =
                        frameLeft + metrics.horizontalAdvance(frame.left(static_cast<qsizetype>(end)));
                    painter.fillRect(QRect(x0, y, x1 - x0, height), QColor::fromRgb(kMatchColour));
                }
            painter.setPen(isSelected ? selectedText : text);
            // drawText takes the baseline, not the top of the row.
            const int baseline = y + metrics.ascent();
            painter.drawText(left, baseline, time);
            painter.drawText(frameLeft, baseline, frame);
            int right = frameLeft + frameWidth;
            if (m_pane.m_text.Hex()) {
                // With rows 300 and 420 pixels wide in sight, the hex of both starts 420 pixels
                // from the left edge of the text.
                right = std::max(right, left + hexLeft);
                const QString hex = "  " + FromUtf8(TimedLogText::HexOf(line.bytes));
                // Paler than the frame; on a selected row the selection's text colour stays, to be
                // readable on its background.
                if (!isSelected) painter.setPen(palette().color(QPalette::PlaceholderText));
                painter.drawText(right, baseline, hex);
                right += metrics.horizontalAdvance(hex);
            }
            // Subtracting left takes the horizontal scroll out again, so the width is the same
            // wherever the view is scrolled. The 8 leaves room for the margins.
            const int width = right - left + 8;
            // Widths become known as rows are painted, so the horizontal range grows when a wider
            // row comes in sight.
            if (width > m_widest) {
                m_widest = width;
                horizontalScrollBar()->setRange(0, std::max(0, m_widest - viewport()->width()));
            }
            y += height;
        }
    }

private:
    // With no line at the top the number is cleared, and SetRange then starts from row 0 unless it
    // follows the end.
    void NoteTop() {
        const size_t top = TopIndex();
        m_top = top < m_pane.ShownCount() ? std::optional<uint64_t>(m_pane.ShownNumber(top)) : std::nullopt;
    }

    TimedLogView& m_pane;
    // True from the start, so the view opens at the newest line.
    bool m_follow = true;
    // Set while SetRange itself moves the vertical bar.
    bool m_setting = false;
    // The line at the top, kept while older lines go and while the filter changes.
    std::optional<uint64_t> m_top;
    // In pixels, the widest row painted so far. It does not shrink, so the horizontal range stays
    // steady while scrolling past shorter rows.
    int m_widest = 0;
};

TimedLogView::TimedLogView(TimedLog& log, QWidget* parent)
    : QWidget(parent), m_log(log), m_text(&Clocks::LocalTimeAt) {
    setObjectName("TimedLogView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);

    auto* tools = new QHBoxLayout;
    tools->addWidget(new QLabel("Time:", this));
    m_timeForm = new QComboBox(this);
    m_timeForm->setObjectName("timeForm");
    // The box's index is cast to TimeForm, so the items must stand in the order of its values.
    m_timeForm->addItems({"Local time", "Since start", "Gap"});
    tools->addWidget(m_timeForm);
    m_hex = new QCheckBox("Hex", this);
    m_hex->setObjectName("hex");
    tools->addWidget(m_hex);
    tools->addWidget(new QLabel("Depth:", this));
    m_depth = new QSpinBox(this);
    m_depth->setObjectName("depth");
    // The range goes first: a spin box clamps its value to the range it has, which starts out as 0
    // to 99.
    m_depth->setRange(1, static_cast<int>(TimedLog::kMaxDepth));
    m_depth->setValue(static_cast<int>(m_log.Depth()));
    m_depth->setGroupSeparatorShown(true);
    // The value is reported once typing is finished. Otherwise entering 5000 would set the log's
    // depth to 5, 50 and 500 on the way.
    m_depth->setKeyboardTracking(false);
    tools->addWidget(m_depth);
    tools->addStretch();
    layout->addLayout(tools);

    m_lines = new TimedLogLines(*this);
    m_lines->setObjectName("lines");
    layout->addWidget(m_lines, 1);

    m_searchBar = new QWidget(this);
    m_searchBar->setObjectName("searchBar");
    auto* bar = new QHBoxLayout(m_searchBar);
    bar->setContentsMargins(0, 0, 0, 0);
    m_pattern = new QLineEdit(m_searchBar);
    m_pattern->setObjectName("pattern");
    m_pattern->setPlaceholderText("Find");
    bar->addWidget(m_pattern, 1);
    m_regex = new QCheckBox("Regex", m_searchBar);
    m_regex->setObjectName("regex");
    bar->addWidget(m_regex);
    m_matchCase = new QCheckBox("Case", m_searchBar);
    m_matchCase->setObjectName("matchCase");
    bar->addWidget(m_matchCase);
    m_count = new QLabel(m_searchBar);
    m_count->setObjectName("count");
    m_count->setMinimumWidth(120);
    bar->addWidget(m_count);
    auto* previous = new QPushButton("Previous", m_searchBar);
    previous->setObjectName("previous");
    bar->addWidget(previous);
    auto* next = new QPushButton("Next", m_searchBar);
    next->setObjectName("next");
    bar->addWidget(next);
    m_filterBox = new QCheckBox("Filter", m_searchBar);
    m_filterBox->setObjectName("filter");
    bar->addWidget(m_filterBox);
    auto* highlight = new QPushButton("Highlight", m_searchBar);
    highlight->setObjectName("highlight");
    highlight->setToolTip("Keep this pattern's lines in a colour of their own for the session");
    bar->addWidget(highlight);
    layout->addWidget(m_searchBar);
    m_searchBar->hide();

    // The signals are connected after the widgets got their first values, so filling the depth box
    // above does not set the log's depth. An index of -1, which a combo box reports for no choice,
    // is clamped to the first form.
    connect(m_timeForm, &QComboBox::currentIndexChanged, this,
            [this](int index) { SetTimeForm(static_cast<TimeForm>(std::clamp(index, 0, 2))); });
    connect(m_hex, &QCheckBox::toggled, this, [this](bool on) { SetHex(on); });
    connect(m_depth, &QSpinBox::valueChanged, this, [this](int depth) {
        m_log.SetDepth(static_cast<size_t>(depth));
        // Brings the selection and the scroll range in line with what the log holds at its new
        // depth.
        Sync();
    });
    connect(m_pattern, &QLineEdit::textChanged, this, [this] { QueryEdited(); });
    connect(m_regex, &QCheckBox::toggled, this, [this] { QueryEdited(); });
    connect(m_matchCase, &QCheckBox::toggled, this, [this] { QueryEdited(); });
    connect(m_filterBox, &QCheckBox::toggled, this, [this](bool on) { SetFilter(on); });
    // returnPressed carries no modifiers, so Shift is asked of the application.
    connect(m_pattern, &QLineEdit::returnPressed, this, [this] {
        if (QApplication::keyboardModifiers() & Qt::ShiftModifier)
            FindPrevious();
        else
            FindNext();
    });
    connect(next, &QPushButton::clicked, this, [this] { FindNext(); });
    connect(previous, &QPushButton::clicked, this, [this] { FindPrevious(); });
    // AddHighlight returns an empty string when the rule was taken, and the colour moves on just
    // then, so a refused pattern uses none up. The seventh rule gets the first colour again.
    connect(highlight, &QPushButton::clicked, this, [this] {
        const std::string why =
            AddHighlight(m_search.Matcher().Query(), kRuleColours[m_nextColour % std::size(kRuleColours)]);
        if (why.empty()) ++m_nextColour;
    });

    auto* find = new QShortcut(QKeySequence::Find, this);
    // Works while the focus is in this pane or a widget inside it, and leaves the key to others
    // elsewhere in the window.
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        m_searchBar->show();
        m_pattern->setFocus();
        m_pattern->selectAll();
    });

    m_drawDue.setSingleShot(true);
    connect(&m_drawDue, &QTimer::timeout, this, [this] { Sync(); });
    m_searchStep.setSingleShot(true);
    connect(&m_searchStep, &QTimer::timeout, this, [this] { ContinueSearch(); });
    resize(760, 320);
    // Shows what the log already holds, without waiting for a first change.
    Sync();
}

TimedLogView::~TimedLogView() = default;

// However many lines come in, one draw is pending at a time. The delay is what remains of the
// interval since the last draw: 10 ms after it, the interval less 10; long after it, or before any
// draw, 0.
void TimedLogView::Changed() {
    if (m_drawDue.isActive() || !isVisible()) return;
    const qint64 since = m_drawn.isValid() ? m_drawn.elapsed() : kDrawIntervalMs;
    m_drawDue.start(static_cast<int>(std::max<qint64>(0, kDrawIntervalMs - since)));
}

void TimedLogView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Changed does nothing while the pane is hidden, so the view catches up here.
    Sync();
}

void TimedLogView::Sync() {
    // This draw covers the one that was due.
    m_drawDue.stop();
    m_drawn.start();
    // New lines are searched as they come, within the step a turn may take.
    if (!m_search.CaughtUp(m_log) && !m_searchStep.isActive()) ContinueSearch();
    m_search.Update(m_log, 0);
    // An end of the selection whose line was dropped moves to the oldest line, so the part still
    // held stays selected.
    if (m_anchor && !m_log.Holds(*m_anchor)) m_anchor = m_log.FirstNumber();
    if (m_caret && !m_log.Holds(*m_caret)) m_caret = m_log.FirstNumber();
    ShowCount();
    Redraw();
}

// The repaint is asked for separately because SetRange causes none when the bar's value does not
// change, even if the lines have.
void TimedLogView::Redraw() {
    m_lines->SetRange();
    m_lines->viewport()->update();
}

size_t TimedLogView::ShownCount() const {
    return m_filter ? m_search.Count() : m_log.Size();
}

// The index must be below ShownCount().
uint64_t TimedLogView::ShownNumber(size_t index) const {
    return m_filter ? m_search.Match(index) : m_log.FirstNumber() + index;
}

// The result may be ShownCount() or more when no such line is shown, so callers check it.
// Unfiltered with 500 as the first number, 520 gives 20 and 400 gives 0.
size_t TimedLogView::ShownIndexAtOrAfter(uint64_t number) const {
    if (m_filter) return m_search.IndexAtOrAfter(number);
    return number <= m_log.FirstNumber() ? 0 : static_cast<size_t>(number - m_log.FirstNumber());
}

std::string TimedLogView::ShownText(size_t index) {
    return index < ShownCount() ? m_text.LineText(m_log, ShownNumber(index)) : std::string();
}

// Counts whole rows, so a row cut off at the bottom is left out.
std::vector<uint64_t> TimedLogView::InSight() const {
    std::vector<uint64_t> numbers;
    const size_t end =
        std::min(ShownCount(), m_lines->TopIndex() + static_cast<size_t>(m_lines->LinesFitting()));
    for (size_t i = m_lines->TopIndex(); i < end; ++i) numbers.push_back(ShownNumber(i));
    return numbers;
}

void TimedLogView::SetTimeForm(TimeForm form) {
    m_text.SetTimeForm(form);
    // Setting the box calls this method again through its signal; by then the index matches, and
    // the round ends there.
    if (m_timeForm->currentIndex() != static_cast<int>(form))
        m_timeForm->setCurrentIndex(static_cast<int>(form));
    Redraw();
}

void TimedLogView::SetHex(bool hex) {
    m_text.SetHex(hex);
    if (m_hex->isChecked() != hex) m_hex->setChecked(hex);
    Redraw();
}

void TimedLogView::Search(const SearchQuery& query) {
    m_searchBar->show();
    // With the signals blocked, the query is taken once with all three parts in place, not up to
    // three times half changed.
    const QSignalBlocker a(m_pattern), b(m_regex), c(m_matchCase);
    // One character per byte, the form PatternBytes turns back into bytes.
    m_pattern->setText(
        QString::fromLatin1(query.pattern.data(), static_cast<qsizetype>(query.pattern.size())));
    m_regex->setChecked(query.regex);
    m_matchCase->setChecked(query.matchCase);
    QueryEdited();
}

void TimedLogView::QueryEdited() {
    m_search.SetQuery({PatternBytes(m_pattern->text()), m_regex->isChecked(), m_matchCase->isChecked()});
    ContinueSearch();
}

// One step now, the rest in later turns, so typing never waits for a long log to be searched.
void TimedLogView::ContinueSearch() {
    // A false result means lines are left to search. The zero timer fires after the events already
    // waiting, so input and painting get their turn between steps.
    if (!m_search.Update(m_log, kSearchStep)) m_searchStep.start(0);
    ShowCount();
    Redraw();
}

bool TimedLogView::SearchDone() const {
    return m_search.CaughtUp(m_log) && !m_searchStep.isActive();
}

// A pattern's error comes before all else, and an idle search shows nothing. With the caret on the
// third of 12 matches the text is "3 of 12", otherwise "12 matches"; the dots at the end tell that
// the search is still going.
std::string TimedLogView::CountText() const {
    const LineMatcher& matcher = m_search.Matcher();
    if (!matcher.Error().empty()) return matcher.Error();
    if (!matcher.Active()) return {};
    const std::string more = m_search.CaughtUp(m_log) ? "" : "…";
    if (m_search.Count() == 0) return m_search.CaughtUp(m_log) ? "no match" : "…";
    if (m_caret) {
        const size_t at = m_search.IndexAtOrAfter(*m_caret);
        // The index found may belong to a later match, so the caret counts as on a match just when
        // the numbers are equal.
        if (at < m_search.Count() && m_search.Match(at) == *m_caret)
            return std::to_string(at + 1) + " of " + std::to_string(m_search.Count()) + more;
    }
    return std::to_string(m_search.Count()) + (m_search.Count() == 1 ? " match" : " matches") + more;
}

void TimedLogView::ShowCount() {
    m_count->setText(FromUtf8(CountText()));
}

void TimedLogView::SetFilter(bool on) {
    m_filter = on;
    if (m_filterBox->isChecked() != on) {
        const QSignalBlocker block(m_filterBox);
        m_filterBox->setChecked(on);
    }
    // The scroll range must fit the new number of rows before ScrollTo can reach the caret's row.
    // If the filter hides the caret's line, the next match after it is brought in sight.
    Redraw();
    if (m_caret) m_lines->ScrollTo(ShownIndexAtOrAfter(*m_caret));
}

// Without a caret the first match is taken. FindPrevious starts from the log's end number instead,
// so it begins with the newest.
bool TimedLogView::FindNext() {
    std::optional<uint64_t> found;
    if (m_caret)
        found = m_search.Next(*m_caret);
    else if (m_search.Count())
        found = m_search.Match(0);
    return found && SelectNumber(*found);
}

bool TimedLogView::FindPrevious() {
    const auto found = m_search.Previous(m_caret ? *m_caret : m_log.EndNumber());
    if (!found) return false;
    return SelectNumber(*found);
}

std::string TimedLogView::AddHighlight(const SearchQuery& query, uint32_t rgb) {
    std::string why = m_rules.Add(query, rgb);
    Redraw();
    return why;
}

// Extending keeps the anchor and moves the caret; with no anchor yet, both start at this line.
// SelectTime and SelectValue pass false for byOperator, so a jump to a given time does not call
// OnLineSelected.
void TimedLogView::Select(uint64_t number, bool extend, bool byOperator) {
    if (!extend || !m_anchor) m_anchor = number;
    m_caret = number;
    // The "3 of 12" form depends on where the caret is.
    ShowCount();
    m_lines->viewport()->update();
    if (byOperator && OnLineSelected) OnLineSelected(number, m_log.At(number).unixMs);
}

bool TimedLogView::SelectNumber(uint64_t number) {
    if (!m_log.Holds(number)) return false;
    const size_t index = ShownIndexAtOrAfter(number);
    // With the filter on, the index may lead to a later line; a line that is hidden is refused
    // rather than swapped for its neighbour.
    if (index >= ShownCount() || ShownNumber(index) != number) return false;
    Select(number, false);
    m_lines->ScrollTo(index);
    return true;
}

bool TimedLogView::SelectTime(int64_t unixMs) {
    // Unlike SelectNumber, this accepts the next line shown when the filter hides the one found,
    // and fails if none follows.
    const size_t index = ShownIndexAtOrAfter(m_log.LowerBoundTime(unixMs));
    if (index >= ShownCount()) return false;
    Select(ShownNumber(index), false, false);
    m_lines->ScrollTo(index);
    return true;
}

bool TimedLogView::SelectValue(int64_t unixMs, uint64_t ordinal) {
    const std::optional<uint64_t> number = m_log.ValueLine(unixMs, ordinal);
    if (!number) return false;
    const size_t index = ShownIndexAtOrAfter(*number);
    if (index >= ShownCount() || ShownNumber(index) != *number) return false;
    Select(*number, false, false);
    m_lines->ScrollTo(index);
    return true;
}

// Sets both ends directly, so the view stays where it is scrolled and OnLineSelected is not
// called.
void TimedLogView::SelectAll() {
    if (ShownCount() == 0) return;
    m_anchor = ShownNumber(0);
    m_caret = ShownNumber(ShownCount() - 1);
    m_lines->viewport()->update();
}

std::string TimedLogView::SelectedText() {
    if (!m_anchor || !m_caret) return {};
    const auto [first, last] = std::minmax(*m_anchor, *m_caret);
    std::string out;
    // Walks the lines shown, so those the filter hides between the ends are not copied: a
    // selection from 100 to 110 with matches at 102 and 107 gives two lines.
    for (size_t i = ShownIndexAtOrAfter(first); i < ShownCount() && ShownNumber(i) <= last; ++i) {
        out += m_text.LineText(m_log, ShownNumber(i));
        out += '\n';
    }
    return out;
}

void TimedLogView::CopySelection() {
    const std::string text = SelectedText();
    // An empty selection leaves the clipboard as it was.
    if (!text.empty()) QGuiApplication::clipboard()->setText(FromUtf8(text));
}

std::string TimedLogView::SaveText(bool filteredOnly, bool csv) {
    if (filteredOnly) {
        // The stepwise search may trail the log, so it is brought on before its matches are
        // listed. They are saved whether or not the Filter box is checked.
        m_search.Update(m_log);
        const std::vector<uint64_t> numbers(m_search.Matches().begin(), m_search.Matches().end());
        return csv ? m_text.Csv(m_log, numbers) : m_text.Text(m_log, numbers);
    }
    return csv ? m_text.Csv(m_log, m_log.FirstNumber(), m_log.EndNumber())
               : m_text.Text(m_log, m_log.FirstNumber(), m_log.EndNumber());
}

void TimedLogView::ShowContextMenu(const QPoint& global) {
    QMenu menu(this);
    menu.addAction("Select All", QKeySequence::SelectAll, [this] { SelectAll(); });
    QAction* copy = menu.addAction("Copy", QKeySequence::Copy, [this] { CopySelection(); });
    copy->setEnabled(m_anchor.has_value());
    menu.addSeparator();
    menu.addAction("Find…", QKeySequence::Find, [this] {
        m_searchBar->show();
        m_pattern->setFocus();
    });
    QAction* clear = menu.addAction("Clear Highlights", [this] { ClearHighlights(); });
    clear->setEnabled(m_rules.Size() > 0);
    menu.addSeparator();
    QAction* all = menu.addAction("Save All…", [this] {
        // The argument tells whether just the matches are to be saved.
        if (OnSave) OnSave(false);
    });
    all->setEnabled(static_cast<bool>(OnSave));
    QAction* filtered = menu.addAction("Save Filtered…", [this] {
        if (OnSave) OnSave(true);
    });
    // Needs a pattern in use as well as a handler, as there are no matches to save without one.
    filtered->setEnabled(OnSave && m_search.Matcher().Active());
    menu.exec(global);
}

void TimedLogView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::SelectAll)) return SelectAll();
    if (event->matches(QKeySequence::Copy)) return CopySelection();
    if (event->matches(QKeySequence::FindNext)) {
        FindNext();
        return;
    }
    if (event->matches(QKeySequence::FindPrevious)) {
        FindPrevious();
        return;
    }
    // Escape closes the bar but leaves the pattern and the filter in force. The focus goes back to
    // the lines, so the movement keys keep working.
    if (event->key() == Qt::Key_Escape && m_searchBar->isVisible()) {
        m_searchBar->hide();
        m_lines->setFocus();
        return;
    }
    const size_t count = ShownCount();
    // Past this point count - 1 cannot wrap.
    if (count == 0) return QWidget::keyPressEvent(event);
    // Without a caret the move starts from the newest line: with 100 lines, Up goes to index 98. A
    // caret whose line is hidden counts as the next line shown, or the last if none follows.
    const size_t at = m_caret ? std::min(ShownIndexAtOrAfter(*m_caret), count - 1) : count - 1;
    const size_t page = static_cast<size_t>(m_lines->LinesFitting());
    std::optional<size_t> to;
    switch (event->key()) {
        case Qt::Key_Up:
            to = at > 0 ? at - 1 : 0;
            break;
        case Qt::Key_Down:
            to = std::min(at + 1, count - 1);
            break;
        case Qt::Key_PageUp:
            to = at > page ? at - page : 0;
            // Compared before subtracting, as the indices are unsigned: from index 12 with a page
            // of 30 it goes to 0.
            break;
        case Qt::Key_PageDown:
            to = std::min(at + page, count - 1);
            break;
        case Qt::Key_Home:
            to = 0;
            break;
        case Qt::Key_End:
            to = count - 1;
            break;
        default:
            return QWidget::keyPressEvent(event);
    }
    // With Shift held the anchor stays, so the selection grows or shrinks from there.
    Select(ShownNumber(*to), event->modifiers() & Qt::ShiftModifier);
    m_lines->ScrollTo(*to);
}
