/*
 * Shows the lines of a ring as wrapped text, laying out only what it needs for the view. The
 * scroll bar counts lines, not pixels: its value is the index of the top line from the oldest one
 * held. Positions that must last, such as the top line and both ends of the selection, are kept as
 * line numbers, which stay valid while the ring drops old lines. New lines come into sight only
 * through Sync, which moves m_end and then sets the bar. Painting and mouse handling both start
 * from InSight, so a click lands on what was drawn.
 */
#include "platform/LogView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <algorithm>
#include <limits>

#include "platform/SteadyScrollBar.h"

namespace {
// The room between the frame and the text, as a plain text editor leaves it.
constexpr int kMargin = 4;
}  // namespace

LogView::LogView(const LineRing& lines, const TLineDisplay& display, QWidget* parent)
    : QAbstractScrollArea(parent), m_lines(lines), m_display(display) {
    // The scroll area takes ownership of the bar.
    setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    // The background is filled before paintEvent runs, which therefore draws only text.
    viewport()->setAutoFillBackground(true);
    // At least 1, because row and page calculations divide by it.
    m_lineHeight = std::max(1, fontMetrics().lineSpacing());
}

LogView::~LogView() = default;

uint64_t LogView::ShownEnd() const {
    // Lines dropped since the sync are gone from sight too; a flood that replaced every line since then
    // still leaves the oldest held in sight rather than none.
    const uint64_t first = m_lines.FirstNumber();
    // Has to come first: without a line, the clamp's lower bound would lie above its upper one.
    if (m_lines.Empty()) return first;
    return std::clamp(m_end, first + 1, m_lines.EndNumber());
}

int LogView::ShownCount() const {
    return static_cast<int>(ShownEnd() - m_lines.FirstNumber());
}

QString LogView::ShownLine(int index) const {
    if (index < 0 || index >= ShownCount()) return {};
    // A line may lie in the ring as two pieces, so both are appended in order.
    const LineRing::Pieces pieces = m_lines.LinePieces(static_cast<size_t>(index));
    QString text;
    m_display.AppendText(pieces.first, pieces.firstLength, text);
    m_display.AppendText(pieces.second, pieces.secondLength, text);
    return text;
}

void LogView::Sync() {
    // Moved before SetRange, which counts the lines through it.
    m_end = m_lines.EndNumber();
    SetRange();
    viewport()->update();
}

void LogView::SetRange() {
    QScrollBar* bar = verticalScrollBar();
    // The bar stops where the newest lines just fill the view, not at the last line.
    const int maximum = std::max(0, ShownCount() - LinesFittingAtEnd());
    const uint64_t first = m_lines.FirstNumber();
    // Changing the bar calls scrollContentsBy, which would otherwise take these steps for the
    // operator's scrolling and overwrite m_top and m_follow halfway through.
    m_syncing = true;
    bar->setRange(0, maximum);
    bar->setPageStep(std::max(1, (viewport()->height() - 2 * kMargin) / m_lineHeight));
    if (m_follow) {
        bar->setValue(maximum);
    } else {
        // The top line keeps its place while older lines go; once it has gone itself, the oldest line
        // held takes its place.
        const uint64_t top = std::max(m_top, first);
        bar->setValue(static_cast<int>(std::min<uint64_t>(top - first, static_cast<uint64_t>(maximum))));
    }
    m_syncing = false;
    // Read back from the bar, because the maximum may have held the value below the line that was
    // wanted.
    if (!m_follow) m_top = first + static_cast<uint64_t>(bar->value());
}

void LogView::scrollContentsBy(int, int) {
    if (!m_syncing) {
        QScrollBar* bar = verticalScrollBar();
        m_top = m_lines.FirstNumber() + static_cast<uint64_t>(bar->value());
        // Reaching the bottom turns following on, and any scroll away from it turns it off.
        m_follow = bar->value() == bar->maximum();
    }
    // Repaints in full: one step of the bar moves by a whole line, whose height depends on its
    // wrapping, so the old picture cannot simply be shifted.
    viewport()->update();
}

std::unique_ptr<QTextLayout> LogView::LayOut(size_t index) const {
    const LineRing::Pieces pieces = m_lines.LinePieces(index);
    QString text;
    m_display.AppendText(pieces.first, pieces.firstLength, text);
    m_display.AppendText(pieces.second, pieces.secondLength, text);
    auto layout = std::make_unique<QTextLayout>(text, font(), viewport());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    const qreal width = std::max(1, viewport()->width() - 2 * kMargin);
    int y = 0;
    layout->beginLayout();
    for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine()) {
        row.setLineWidth(width);
        row.setPosition(QPointF(0, y));
        // Rows are spaced by m_lineHeight and not by their own height, so that HeightOf can
        // multiply and PlaceAt can divide to find a row.
        y += m_lineHeight;
    }
    layout->endLayout();
    return layout;
}

int LogView::HeightOf(const QTextLayout& layout) const {
    // A line without any row still takes up one.
    return std::max(1, layout.lineCount()) * m_lineHeight;
}

// Goes back from the newest line and stops when the room is used up, so the cost depends on the
// view and not on the ring. With room for 100 pixels, a newest line of 60 and older ones of 20
// each, three fit. One is the least, even if that line is taller than the view.
int LogView::LinesFittingAtEnd() const {
    const int room = viewport()->height() - 2 * kMargin;
    int used = 0;
    int fitting = 0;
    for (int index = ShownCount() - 1; index >= 0; --index) {
        used += HeightOf(*LayOut(static_cast<size_t>(index)));
        if (used > room) break;
        ++fitting;
    }
    return std::max(1, fitting);
}

std::vector<LogView::Shown> LogView::InSight() const {
    std::vector<Shown> shown;
    const int count = ShownCount();
    if (count == 0) return shown;
    const uint64_t first = m_lines.FirstNumber();
    const int bottom = viewport()->height() - kMargin;
    int y = kMargin;
    // The ring may have changed since the bar was last set, so its value is clamped to the lines
    // there are now. The last line taken may reach past the bottom edge.
    for (int index = std::clamp(verticalScrollBar()->value(), 0, count - 1); index < count && y < bottom;
         ++index) {
        auto layout = LayOut(static_cast<size_t>(index));
        const int height = HeightOf(*layout);
        shown.push_back(Shown{first + static_cast<uint64_t>(index), y, height, std::move(layout)});
        y += height;
    }
    // Following, a newest line taller than the view shows its end.
    if (m_follow && shown.back().line + 1 == first + static_cast<uint64_t>(count) && y > bottom) {
        const int lift = y - bottom;
        for (Shown& line : shown) line.top -= lift;
    }
    return shown;
}

void LogView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const std::vector<Shown> shown = InSight();
    // The cursor lies before the anchor after a drag upwards, so the two ends are put in order
    // first.
    const Place from = std::min(m_anchor, m_cursor);
    const Place to = std::max(m_anchor, m_cursor);
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    QTextCharFormat selected;
    selected.setBackground(palette().brush(group, QPalette::Highlight));
    selected.setForeground(palette().brush(group, QPalette::HighlightedText));
    painter.setPen(palette().color(QPalette::Text));
    for (const Shown& line : shown) {
        QList<QTextLayout::FormatRange> selections;
        if (from != to && line.line >= from.line && line.line <= to.line) {
            const int length = static_cast<int>(line.layout->text().size());
            // The first line is marked from its column, the last up to its column and those
            // between in full. Columns are limited to the text, since a selection may hold a
            // column beyond it.
            const int start = line.line == from.line ? std::min(from.column, length) : 0;
            const int end = line.line == to.line ? std::min(to.column, length) : length;
            if (end > start) selections.append(QTextLayout::FormatRange{start, end - start, selected});
        }
        line.layout->draw(&painter, QPointF(kMargin, line.top), selections);
    }
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A new width wraps lines differently and a new height fits another number of them, so the
    // bar's maximum has to be worked out again.
    SetRange();
}

void LogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Renewed before SetRange, which measures lines with it.
        m_lineHeight = std::max(1, fontMetrics().lineSpacing());
        SetRange();
    }
}

// Points outside the text still give a place: above the first line its start, below the last line
// its end. This lets a drag that leaves the view go on selecting.
LogView::Place LogView::PlaceAt(const QPoint& at) const {
    const std::vector<Shown> shown = InSight();
    if (shown.empty()) return {};
    if (at.y() < shown.front().top) return Place{shown.front().line, 0};
    for (const Shown& line : shown) {
        if (at.y() >= line.top + line.height) continue;
        // Limited to the rows there are, with 0 when the line has none; lineAt then gives an
        // invalid row, and the column is 0.
        const int row =
            std::clamp((at.y() - line.top) / m_lineHeight, 0, std::max(0, line.layout->lineCount() - 1));
        const QTextLine text = line.layout->lineAt(row);
        // The layout knows nothing of the margin, so it is taken off first.
        return Place{line.line, text.isValid() ? text.xToCursor(at.x() - kMargin) : 0};
    }
    return Place{shown.back().line, static_cast<int>(shown.back().layout->text().size())};
}

// Unlike PlaceAt, a point that lies on no line gives an empty string.
QString LogView::LineAt(const QPoint& at) const {
    const std::vector<Shown> shown = InSight();
    for (const Shown& line : shown)
        if (at.y() >= line.top && at.y() < line.top + line.height) return line.layout->text();
    return {};
}

void LogView::SelectAll() {
    if (ShownCount() == 0) return;
    // Stops at the last synced line, so lines waiting for the next Sync are left out.
    const uint64_t last = ShownEnd() - 1;
    m_anchor = Place{m_lines.FirstNumber(), 0};
    m_cursor =
        Place{last, static_cast<int>(m_lines.Length(static_cast<size_t>(last - m_lines.FirstNumber())))};
    viewport()->update();
}

bool LogView::HasSelection() const {
    // The selection lives as long as its later end is on a line still held; when that line is
    // dropped, nothing remains to copy.
    return m_anchor != m_cursor && std::max(m_anchor, m_cursor).line >= m_lines.FirstNumber() &&
           ShownCount() > 0;
}

QString LogView::SelectedText() const {
    if (!HasSelection()) return {};
    const uint64_t first = m_lines.FirstNumber();
    Place from = std::min(m_anchor, m_cursor);
    Place to = std::max(m_anchor, m_cursor);
    // Lines dropped since they were selected are gone from the selection too.
    if (from.line < first) from = Place{first, 0};
    const uint64_t last = ShownEnd() - 1;
    // The largest column stands for the whole line, as it is cut to the line's length below.
    if (to.line > last) to = Place{last, std::numeric_limits<int>::max()};
    QString text;
    std::string bytes;
    for (uint64_t line = from.line; line <= to.line; ++line) {
        bytes.clear();
        m_lines.AppendLine(static_cast<size_t>(line - first), bytes);
        // Columns come from the text as laid out but are applied to the raw bytes here, which
        // agrees as long as AppendText gives one character per byte.
        const size_t start = line == from.line ? std::min(static_cast<size_t>(from.column), bytes.size()) : 0;
        const size_t end = line == to.line
                               ? std::min(static_cast<size_t>(std::max(to.column, 0)), bytes.size())
                               : bytes.size();
        if (end > start) m_display.AppendText(bytes.data() + start, end - start, text);
        // Line breaks go between lines, none after the last.
        if (line != to.line) text += QLatin1Char('\n');
    }
    return text;
}

void LogView::CopySelection() const {
    // Without a selection the clipboard keeps what it had.
    if (HasSelection()) QGuiApplication::clipboard()->setText(SelectedText());
}

// The entries are enabled by the state at this moment and do not follow later changes, so a new
// menu is needed for each showing. The parent owns it.
QMenu* LogView::CreateStandardContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    QAction* copy = menu->addAction("Copy");
    connect(copy, &QAction::triggered, this, [this] { CopySelection(); });
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(HasSelection());
    menu->addSeparator();
    QAction* all = menu->addAction("Select All");
    connect(all, &QAction::triggered, this, [this] { SelectAll(); });
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(ShownCount() > 0);
    return menu;
}

// Scroll keys go through the bar, and so through scrollContentsBy: paging up stops the following,
// and Ctrl+End takes it up again.
void LogView::keyPressEvent(QKeyEvent* event) {
    QScrollBar* bar = verticalScrollBar();
    if (event == QKeySequence::SelectAll) {
        SelectAll();
    } else if (event == QKeySequence::Copy) {
        CopySelection();
    } else if (event->key() == Qt::Key_Up) {
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    } else if (event->key() == Qt::Key_Down) {
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    } else if (event->key() == Qt::Key_PageUp) {
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    } else if (event->key() == Qt::Key_PageDown) {
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    } else if (event->key() == Qt::Key_Home && (event->modifiers() & Qt::ControlModifier)) {
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
    } else if (event->key() == Qt::Key_End && (event->modifiers() & Qt::ControlModifier)) {
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        // Returns before accept, so that the base class decides what becomes of a key not handled
        // here.
        return;
    }
    event->accept();
}

void LogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const Place at = PlaceAt(event->position().toPoint());
    // A plain press puts both ends in one place, which clears the selection; with Shift the anchor
    // stays and the selection stretches to the click.
    if (!(event->modifiers() & Qt::ShiftModifier)) m_anchor = at;
    m_cursor = at;
    viewport()->update();
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    // Moves report the buttons held down, so only a drag with the left one selects.
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QPoint at = event->position().toPoint();
    // Dragging past an edge scrolls on, a line per move.
    QScrollBar* bar = verticalScrollBar();
    if (at.y() < 0) bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    if (at.y() > viewport()->height()) bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // Looked up after scrolling, so that the place belongs to the lines now in sight.
    m_cursor = PlaceAt(at);
    viewport()->update();
}
