/*
 * Shows the lines of a LineRing as scrolled, wrapped text, working out the lines in sight afresh
 * from the scroll bar's value for painting and mouse hits. A line has a number, which it keeps
 * while older lines drop, and an index from the oldest held, which is the scroll bar's unit; the
 * number less FirstNumber() gives the index. Sync moves m_end, SetRange then refits the bar, and
 * scrollContentsBy turns other scrolling back into m_top and m_follow. InSight and Placed do the
 * same placing arithmetic, so a change to one needs the same change in the other. Input, caret and
 * selection go to m_editing, which works on this view in turn.
 */
#include "platform/views/LogView.h"

#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>

#include "platform/views/LogEditing.h"
#include "platform/views/SteadyScrollBar.h"

// m_editing is declared last, so every other member is initialised before LogEditing gets hold of
// the view.
LogView::LogView(LineRing& lines, const TLineDisplay& display, QWidget* parent)
    : QAbstractScrollArea(parent),
      m_lines(lines),
      m_display(display),
      m_editing(std::make_unique<LogEditing>(*this)) {
    setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical));
    // The wrap width comes from the viewport's. A bar that came and went with the range would
    // change that width, then the line heights, then the range again.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Line height and widest character are still 1 until this runs, and all layout arithmetic
    // rests on them.
    MeasureFont();
}

// Defined here, where LogEditing is a complete type, because the header only declares it and
// unique_ptr must be able to delete it.
LogView::~LogView() = default;

uint64_t LogView::ShownEnd() const {
    // Lines dropped since the sync are gone from sight too; a flood that replaced every line since then
    // still leaves the oldest held in sight rather than none.
    const uint64_t first = m_lines.FirstNumber();
    if (m_lines.Empty()) return first;
    return std::clamp(m_end, first + 1, m_lines.EndNumber());
}

int LogView::ShownCount() const {
    return static_cast<int>(ShownEnd() - m_lines.FirstNumber());
}

QString LogView::ShownLine(int index) const {
    if (index < 0 || index >= ShownCount()) return {};
    return TextOf(static_cast<size_t>(index));
}

// The ring hands a line over in two pieces, which are appended in order. The index is not checked
// here: callers keep it below ShownCount().
QString LogView::TextOf(size_t index) const {
    const LineRing::Pieces pieces = m_lines.LinePieces(index);
    QString text;
    m_display.AppendText(pieces.first, pieces.firstLength, text);
    m_display.AppendText(pieces.second, pieces.secondLength, text);
    return text;
}

// Whether the caret is at the end is asked before m_end moves, as the new end is a later place.
// SetRange comes after, since it counts the lines up to m_end.
void LogView::Sync() {
    // A caret at the very end stays there as lines come, as it does in a text field.
    const bool caretAtEnd = m_editing->CaretAtEnd();
    m_end = m_lines.EndNumber();
    if (caretAtEnd) m_editing->CaretToEnd();
    SetRange();
    viewport()->update();
}

// The maximum is the index of the top line when the last page shows: with 100 lines of which the
// last 20 fit, it is 80.
void LogView::SetRange() {
    QScrollBar* bar = verticalScrollBar();
    const int maximum = std::max(0, ShownCount() - LinesFittingAtEnd());
    const uint64_t first = m_lines.FirstNumber();
    // Setting the range or value calls scrollContentsBy at once. The flag keeps that from being
    // taken as the operator's scrolling: a shrinking range could push the value to the maximum and
    // switch following on.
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
    // Read back from the bar, as the maximum may have held the value below the line wanted.
    if (!m_follow) m_top = first + static_cast<uint64_t>(bar->value());
}

// Scrolling to the maximum starts following and leaving it stops it. The viewport is repainted
// rather than shifted, because one step is a line of any height.
void LogView::scrollContentsBy(int, int) {
    if (!m_syncing) {
        QScrollBar* bar = verticalScrollBar();
        m_top = m_lines.FirstNumber() + static_cast<uint64_t>(bar->value());
        m_follow = bar->value() == bar->maximum();
    }
    viewport()->update();
}

// The height is at least 1 because it is used as a divisor. Both figures depend on the font, so
// changeEvent measures again.
void LogView::MeasureFont() {
    const QFontMetrics metrics = fontMetrics();
    m_lineHeight = std::max(1, metrics.lineSpacing());
    m_widestPrintable = 1;
    for (char16_t c = 0x20; c < 0x7F; ++c)
        m_widestPrintable = std::max(m_widestPrintable, metrics.horizontalAdvance(QChar(c)));
}

// The resolution counts as well as the font, since glyph steps differ with it. True also for a
// font found unusable, so that one is not probed again at every paint.
bool LogView::PlainFontLearnt() const {
    return m_plainFont == font() && m_plainDpi == viewport()->logicalDpiY();
}

// Paints may come several times before the timer fires; the flag lets only one call wait. With the
// view as context, the timer's call is dropped if the view is destroyed first.
void LogView::LearnPlainFontSoon() {
    if (m_learningSoon || PlainFontLearnt()) return;
    m_learningSoon = true;
    QTimer::singleShot(0, this, [this] {
        m_learningSoon = false;
        LearnPlainFont();
    });
}

// Font and resolution are recorded whatever UseFont returns; InSight asks Usable() separately.
void LogView::LearnPlainFont() {
    if (PlainFontLearnt()) return;
    m_plainFont = font();
    m_plainDpi = viewport()->logicalDpiY();
    m_plain.UseFont(m_plainFont, viewport());
}

// Rows are set m_lineHeight apart, not by their own heights, so that HeightOf, CannotWrap and the
// row arithmetic in PlaceAt agree. Positions start at 0; whoever draws or measures adds kMargin.
std::unique_ptr<QTextLayout> LogView::LayOut(size_t index) const {
    auto layout = std::make_unique<QTextLayout>(TextOf(index), font(), viewport());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    // Keeps the shaped glyphs after endLayout, as the layout is mostly drawn or asked for caret
    // positions straight away.
    layout->setCacheEnabled(true);
    const qreal width = std::max(1, viewport()->width() - 2 * kMargin);
    int y = 0;
    layout->beginLayout();
    for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine()) {
        row.setLineWidth(width);
        row.setPosition(QPointF(0, y));
        y += m_lineHeight;
    }
    layout->endLayout();
    return layout;
}

int LogView::HeightOf(const QTextLayout& layout) const {
    return std::max(1, layout.lineCount()) * m_lineHeight;
}

// Errs towards false: a line may fail this and still fit on one row. With a width of 800 and a
// widest character of 10, 79 characters pass (80 * 10) and 80 do not. The length is tested first,
// so long lines are not scanned, and in 64 bits so the product cannot overflow.
bool LogView::CannotWrap(size_t index) const {
    // Fitting even were every character the widest (and one more, for kerning).
    const LineRing::Pieces pieces = m_lines.LinePieces(index);
    const size_t length = pieces.firstLength + pieces.secondLength;
    const int width = std::max(1, viewport()->width() - 2 * kMargin);
    return static_cast<int64_t>(length + 1) * m_widestPrintable <= width &&
           m_display.ShowsAsPrintableAscii(pieces.first, pieces.firstLength) &&
           m_display.ShowsAsPrintableAscii(pieces.second, pieces.secondLength);
}

int LogView::HeightAt(size_t index) const {
    // A stream's short lines are counted without shaping them.
    if (CannotWrap(index)) return m_lineHeight;
    return HeightOf(*LayOut(index));
}

// Walks up from the newest line and stops at the first that does not fit whole, so the cost
// depends on the viewport, not on the lines held. Returning at least 1 keeps a newest line taller
// than the view reachable as the top line.
int LogView::LinesFittingAtEnd() const {
    const int room = viewport()->height() - 2 * kMargin;
    int used = 0;
    int fitting = 0;
    for (int index = ShownCount() - 1; index >= 0; --index) {
        used += HeightAt(static_cast<size_t>(index));
        if (used > room) break;
        ++fitting;
    }
    return std::max(1, fitting);
}

// Entries without a layout come only with `forPaint`; PlaceAt and LineAt use the layout unasked,
// so they must leave it false. The last entry may run past the bottom.
std::vector<LogView::Shown> LogView::InSight(bool forPaint) const {
    std::vector<Shown> shown;
    const int count = ShownCount();
    if (count == 0) return shown;
    const uint64_t first = m_lines.FirstNumber();
    const int bottom = viewport()->height() - kMargin;
    // Until the view's font is learnt, its lines are laid out as any others, and draw the same.
    const bool plain = forPaint && m_plain.Usable() && PlainFontLearnt();
    int y = kMargin;
    for (int index = std::clamp(verticalScrollBar()->value(), 0, count - 1); index < count && y < bottom;
         ++index) {
        const uint64_t line = first + static_cast<uint64_t>(index);
        if (plain && CannotWrap(static_cast<size_t>(index))) {
            shown.push_back(Shown{line, y, m_lineHeight, nullptr, TextOf(static_cast<size_t>(index))});
            y += m_lineHeight;
            continue;
        }
        auto layout = LayOut(static_cast<size_t>(index));
        const int height = HeightOf(*layout);
        shown.push_back(Shown{line, y, height, std::move(layout), {}});
        y += height;
    }
    // Following, a newest line taller than the view shows its end.
    if (m_follow && shown.back().line + 1 == first + static_cast<uint64_t>(count) && y > bottom) {
        // With the bottom at 296 and the newest line ending at 424, every line moves up by 128, so
        // the first tops may be negative.
        const int lift = y - bottom;
        for (Shown& line : shown) line.top -= lift;
    }
    return shown;
}

void LogView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    QTextCharFormat selected;
    selected.setBackground(palette().brush(group, QPalette::Highlight));
    selected.setForeground(palette().brush(group, QPalette::HighlightedText));
    painter.setPen(palette().color(QPalette::Text));
    // The cursor may still name a line that has been dropped, so it is brought onto a shown one
    // first.
    const Place caret = Clamped(m_editing->Cursor());
    const bool drawCaret = hasFocus() && m_editing->CaretShown();
    const uint64_t first = m_lines.FirstNumber();
    // A blink repaints the caret's line alone, at the top the last whole paint found for it.
    if (m_caretSight && m_caretSight->rect.contains(event->rect()) && m_caretSight->caret == caret &&
        m_caretSight->first == first && m_caretSight->end == ShownEnd() &&
        m_caretSight->value == verticalScrollBar()->value()) {
        // The kept top is good only while the lines held, the scroll value and the caret are
        // unchanged, as tested above. Draw does not read the height, so 0 will do; the layout is
        // needed for the cursor.
        const Shown line{
            caret.line, m_caretSight->top, 0, LayOut(static_cast<size_t>(caret.line - first)), {}};
        Draw(painter, line, selected);
        if (drawCaret) line.layout->drawCursor(&painter, QPointF(kMargin, line.top), caret.column);
        return;
    }
    // Learning a font shapes a long probe: not in this paint, which may be the window's first, but in
    // the turn after it. An empty log does not need it.
    if (ShownCount() > 0) LearnPlainFontSoon();
    std::vector<Shown> shown = InSight(true);
    // The selection and the caret are placed by a layout.
    const Place from = std::min(m_editing->Anchor(), m_editing->Cursor());
    const Place to = std::max(m_editing->Anchor(), m_editing->Cursor());
    // The caret's line gets a layout even when the caret is not drawn, because its rectangle is
    // still worked out below.
    for (Shown& line : shown) {
        const bool selectedLine = from != to && line.line >= from.line && line.line <= to.line;
        if (!line.layout && (selectedLine || line.line == caret.line))
            line.layout = LayOut(static_cast<size_t>(line.line - first));
    }
    // Cleared first, so that no old place is left when the caret's line is out of sight.
    m_caretSight.reset();
    for (const Shown& line : shown) Draw(painter, line, selected);
    for (const Shown& line : shown) {
        if (line.line != caret.line) continue;
        const QRect rect = CaretIn(*line.layout, line.top, caret.column).adjusted(-2, 0, 2, 0);
        // Kept even in the blink's dark phase, so the paint that brings the caret back can use it.
        m_caretSight = CaretSight{first, ShownEnd(), verticalScrollBar()->value(), caret, line.top, rect};
        if (drawCaret) line.layout->drawCursor(&painter, QPointF(kMargin, line.top), caret.column);
    }
}

void LogView::Draw(QPainter& painter, const Shown& line, const QTextCharFormat& selected) const {
    if (!line.layout) {
        m_plain.Draw(painter, QPointF(kMargin, line.top), line.plain);
        return;
    }
    const Place from = std::min(m_editing->Anchor(), m_editing->Cursor());
    const Place to = std::max(m_editing->Anchor(), m_editing->Cursor());
    QList<QTextLayout::FormatRange> selections;
    if (from != to && line.line >= from.line && line.line <= to.line) {
        const int length = static_cast<int>(line.layout->text().size());
        const int start = line.line == from.line ? std::min(from.column, length) : 0;
        const int end = line.line == to.line ? std::min(to.column, length) : length;
        if (end > start) selections.append(QTextLayout::FormatRange{start, end - start, selected});
    }
    line.layout->draw(&painter, QPointF(kMargin, line.top), selections);
}

// A new width changes how lines wrap and a new height how many fit, so the maximum is worked out
// again; when following, the view goes to the new end.
void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    SetRange();
}

// The font is measured first because SetRange counts with the line height. The plain font is
// learnt again after the next paint that has lines to show.
void LogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        MeasureFont();
        SetRange();
    }
}

// A point above the first line gives that line's start, and one below the last gives the last
// one's end. With a line's top at 4 and rows of 15, y 40 falls in row 2, the third.
LogView::Place LogView::PlaceAt(const QPoint& at) const {
    const std::vector<Shown> shown = InSight();
    if (shown.empty()) return {};
    if (at.y() < shown.front().top) return Place{shown.front().line, 0};
    for (const Shown& line : shown) {
        if (at.y() >= line.top + line.height) continue;
        const int row =
            std::clamp((at.y() - line.top) / m_lineHeight, 0, std::max(0, line.layout->lineCount() - 1));
        const QTextLine text = line.layout->lineAt(row);
        return Place{line.line, text.isValid() ? text.xToCursor(at.x() - kMargin) : 0};
    }
    return Place{shown.back().line, static_cast<int>(shown.back().layout->text().size())};
}

// Unlike PlaceAt, a point above or below the lines finds nothing rather than the nearest line.
QString LogView::LineAt(const QPoint& at) const {
    const std::vector<Shown> shown = InSight();
    for (const Shown& line : shown)
        if (at.y() >= line.top && at.y() < line.top + line.height) return line.layout->text();
    return {};
}

// The line must be held: a number below FirstNumber() would wrap the unsigned subtraction.
// EndPlace and Clamped see to that before calling.
int LogView::LengthOf(uint64_t line) const {
    return static_cast<int>(m_lines.Length(static_cast<size_t>(line - m_lines.FirstNumber())));
}

LogView::Place LogView::EndPlace() const {
    if (ShownCount() == 0) return Place{m_lines.FirstNumber(), 0};
    const uint64_t last = ShownEnd() - 1;
    return Place{last, LengthOf(last)};
}

LogView::Place LogView::Clamped(Place place) const {
    if (ShownCount() == 0 || place.line < m_lines.FirstNumber()) return Place{m_lines.FirstNumber(), 0};
    if (place.line >= ShownEnd()) return EndPlace();
    place.column = std::clamp(place.column, 0, LengthOf(place.line));
    return place;
}

std::optional<LogView::Shown> LogView::Placed(uint64_t line) const {
    const int count = ShownCount();
    const uint64_t first = m_lines.FirstNumber();
    if (count == 0 || line < first || line >= first + static_cast<uint64_t>(count)) return std::nullopt;
    const int index = static_cast<int>(line - first);
    int i = std::clamp(verticalScrollBar()->value(), 0, count - 1);
    if (index < i) return std::nullopt;
    const int bottom = viewport()->height() - kMargin;
    int y = kMargin;
    for (; i < index; ++i) {
        // Stops measuring once past the bottom, so a line far below the view costs no more than a
        // screenful.
        if (y >= bottom) return std::nullopt;
        y += HeightAt(static_cast<size_t>(i));
    }
    if (y >= bottom) return std::nullopt;
    auto layout = LayOut(static_cast<size_t>(index));
    const int height = HeightOf(*layout);
    // As in InSight: following, when the newest line is in sight and runs past the bottom, every line
    // moves up so that it shows its end.
    if (m_follow) {
        // With the bottom at 296, a line at 200 of height 15 and a newest line of 120 below it,
        // the end is 335, so the line moves up 39 to 161. If the bottom is reached before the
        // newest line, nothing moves.
        int end = y + height;
        for (i = index + 1; i < count && end < bottom; ++i) end += HeightAt(static_cast<size_t>(i));
        if (i == count && end > bottom) y -= end - bottom;
    }
    return Shown{line, y, height, std::move(layout), {}};
}

// A column that falls in no row gives the start of the line. The rectangle is one wrapped row
// high, not the whole line's height.
QRect LogView::CaretIn(const QTextLayout& layout, int top, int column) const {
    const QTextLine row = layout.lineForTextPosition(column);
    if (!row.isValid()) return QRect(kMargin, top, 1, m_lineHeight);
    return QRect(kMargin + static_cast<int>(row.cursorToX(column)), top + static_cast<int>(row.y()), 1,
                 m_lineHeight);
}

std::optional<QRect> LogView::CaretRect() const {
    const Place caret = Clamped(m_editing->Cursor());
    const auto line = Placed(caret.line);
    if (!line) return std::nullopt;
    return CaretIn(*line->layout, line->top, caret.column);
}

// Setting the bar here is not guarded by m_syncing, so it also updates m_top and m_follow as a
// scroll by hand does. Only the caret's own row has to be in sight, so moving within a long
// wrapped line need not scroll.
void LogView::EnsureCaretVisible() {
    if (ShownCount() == 0) return;
    QScrollBar* bar = verticalScrollBar();
    const int index = static_cast<int>(Clamped(m_editing->Cursor()).line - m_lines.FirstNumber());
    if (index < bar->value()) {
        bar->setValue(index);
        return;
    }
    if (const auto caret = CaretRect();
        caret && caret->top() >= 0 && caret->bottom() < viewport()->height() - kMargin)
        return;
    // The caret's line goes to the bottom: the lowest top from which it still shows whole.
    const int room = viewport()->height() - 2 * kMargin;
    // With the caret at index 50, lines of 15 and room for 100, six lines fit and the top becomes
    // 45. A line taller than the room becomes the top itself.
    int used = 0;
    int top = index;
    for (int i = index; i >= 0; --i) {
        used += HeightAt(static_cast<size_t>(i));
        if (used > room) break;
        top = i;
    }
    bar->setValue(top);
}

void LogView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    m_editing->RestartBlink();
    // The whole viewport is repainted, not just the caret, because the selection's colours depend
    // on the focus.
    viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    m_editing->StopBlink();
    viewport()->update();
}

void LogView::SelectAll() {
    m_editing->SelectAll();
}

bool LogView::HasSelection() const {
    return m_editing->HasSelection();
}

QString LogView::SelectedText() const {
    return m_editing->SelectedText();
}

void LogView::CopySelection() const {
    m_editing->CopySelection();
}

void LogView::ReplaceSelection(const QString& text) {
    m_editing->ReplaceSelection(text);
}

void LogView::Cut() {
    m_editing->Cut();
}

void LogView::Paste() {
    m_editing->Paste();
}

std::pair<int, int> LogView::Caret() const {
    return m_editing->Caret();
}

QMenu* LogView::CreateStandardContextMenu(QWidget* parent) {
    return m_editing->CreateStandardContextMenu(parent);
}

// Keys that are not edits go to the scroll area, which scrolls or leaves them to the parent.
void LogView::keyPressEvent(QKeyEvent* event) {
    if (!m_editing->KeyPress(event)) QAbstractScrollArea::keyPressEvent(event);
}

void LogView::inputMethodEvent(QInputMethodEvent* event) {
    m_editing->InputMethod(event);
}

// A caret out of sight is reported as an empty rectangle.
QVariant LogView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
        case Qt::ImEnabled:
            return true;
        case Qt::ImCursorRectangle:
            return CaretRect().value_or(QRect());
        case Qt::ImHints:
            return static_cast<int>(Qt::ImhMultiLine);
        default:
            return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void LogView::mousePressEvent(QMouseEvent* event) {
    if (!m_editing->MousePress(event)) QAbstractScrollArea::mousePressEvent(event);
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    m_editing->MouseMove(event);
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!m_editing->MouseDoubleClick(event)) QAbstractScrollArea::mouseDoubleClickEvent(event);
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
    // The pointer deletes the menu once exec returns, when it has closed. Left to its parent, each
    // menu opened would stay until the view went.
    const std::unique_ptr<QMenu> menu(CreateStandardContextMenu(this));
    menu->exec(event->globalPos());
}
