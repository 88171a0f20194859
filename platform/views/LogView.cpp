#include "platform/views/LogView.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLayout>
#include <algorithm>
#include <limits>
#include <string>

#include "platform/views/SteadyScrollBar.h"

namespace {
// The room between the frame and the text, as a plain text editor leaves it.
constexpr int kMargin = 4;
}  // namespace

LogView::LogView(LineRing& lines, const TLineDisplay& display, QWidget* parent)
    : QAbstractScrollArea(parent), m_lines(lines), m_display(display) {
    setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    setAttribute(Qt::WA_InputMethodEnabled);
    MeasureFont();
    connect(&m_blink, &QTimer::timeout, this, [this] {
        m_caretShown = !m_caretShown;
        // Any change since the last paint asked for a whole one, so where that paint put the caret holds.
        if (m_caretSight) viewport()->update(m_caretSight->rect);
    });
}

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

QString LogView::TextOf(size_t index) const {
    const LineRing::Pieces pieces = m_lines.LinePieces(index);
    QString text;
    m_display.AppendText(pieces.first, pieces.firstLength, text);
    m_display.AppendText(pieces.second, pieces.secondLength, text);
    return text;
}

void LogView::Sync() {
    // A caret at the very end stays there as lines come, as it does in a text field.
    const bool caretAtEnd = ShownCount() > 0 && m_anchor == m_cursor && m_cursor == EndPlace();
    m_end = m_lines.EndNumber();
    if (caretAtEnd) m_anchor = m_cursor = EndPlace();
    SetRange();
    viewport()->update();
}

void LogView::SetRange() {
    QScrollBar* bar = verticalScrollBar();
    const int maximum = std::max(0, ShownCount() - LinesFittingAtEnd());
    const uint64_t first = m_lines.FirstNumber();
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
    if (!m_follow) m_top = first + static_cast<uint64_t>(bar->value());
}

void LogView::scrollContentsBy(int, int) {
    if (!m_syncing) {
        QScrollBar* bar = verticalScrollBar();
        m_top = m_lines.FirstNumber() + static_cast<uint64_t>(bar->value());
        m_follow = bar->value() == bar->maximum();
    }
    viewport()->update();
}

void LogView::MeasureFont() {
    const QFontMetrics metrics = fontMetrics();
    m_lineHeight = std::max(1, metrics.lineSpacing());
    m_widestPrintable = 1;
    for (char16_t c = 0x20; c < 0x7F; ++c)
        m_widestPrintable = std::max(m_widestPrintable, metrics.horizontalAdvance(QChar(c)));
}

void LogView::LearnPlainFont() {
    if (m_plainFont == font() && m_plainDpi == viewport()->logicalDpiY()) return;
    m_plainFont = font();
    m_plainDpi = viewport()->logicalDpiY();
    m_plain.UseFont(m_plainFont, viewport());
}

std::unique_ptr<QTextLayout> LogView::LayOut(size_t index) const {
    auto layout = std::make_unique<QTextLayout>(TextOf(index), font(), viewport());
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
        y += m_lineHeight;
    }
    layout->endLayout();
    return layout;
}

int LogView::HeightOf(const QTextLayout& layout) const {
    return std::max(1, layout.lineCount()) * m_lineHeight;
}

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

std::vector<LogView::Shown> LogView::InSight(bool forPaint) const {
    std::vector<Shown> shown;
    const int count = ShownCount();
    if (count == 0) return shown;
    const uint64_t first = m_lines.FirstNumber();
    const int bottom = viewport()->height() - kMargin;
    int y = kMargin;
    for (int index = std::clamp(verticalScrollBar()->value(), 0, count - 1); index < count && y < bottom;
         ++index) {
        const uint64_t line = first + static_cast<uint64_t>(index);
        if (forPaint && m_plain.Usable() && CannotWrap(static_cast<size_t>(index))) {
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
    const Place caret = Clamped(m_cursor);
    const bool drawCaret = hasFocus() && m_caretShown;
    const uint64_t first = m_lines.FirstNumber();
    // A blink repaints the caret's line alone, at the top the last whole paint found for it.
    if (m_caretSight && m_caretSight->rect.contains(event->rect()) && m_caretSight->caret == caret &&
        m_caretSight->first == first && m_caretSight->end == ShownEnd() &&
        m_caretSight->value == verticalScrollBar()->value()) {
        const Shown line{
            caret.line, m_caretSight->top, 0, LayOut(static_cast<size_t>(caret.line - first)), {}};
        Draw(painter, line, selected);
        if (drawCaret) line.layout->drawCursor(&painter, QPointF(kMargin, line.top), caret.column);
        return;
    }
    // Not at start-up: learning a font shapes a long probe, and an empty log does not need it.
    if (ShownCount() > 0) LearnPlainFont();
    std::vector<Shown> shown = InSight(true);
    // The selection and the caret are placed by a layout.
    const Place from = std::min(m_anchor, m_cursor);
    const Place to = std::max(m_anchor, m_cursor);
    for (Shown& line : shown) {
        const bool selectedLine = from != to && line.line >= from.line && line.line <= to.line;
        if (!line.layout && (selectedLine || line.line == caret.line))
            line.layout = LayOut(static_cast<size_t>(line.line - first));
    }
    m_caretSight.reset();
    for (const Shown& line : shown) Draw(painter, line, selected);
    for (const Shown& line : shown) {
        if (line.line != caret.line) continue;
        const QRect rect = CaretIn(*line.layout, line.top, caret.column).adjusted(-2, 0, 2, 0);
        m_caretSight = CaretSight{first, ShownEnd(), verticalScrollBar()->value(), caret, line.top, rect};
        if (drawCaret) line.layout->drawCursor(&painter, QPointF(kMargin, line.top), caret.column);
    }
}

void LogView::Draw(QPainter& painter, const Shown& line, const QTextCharFormat& selected) const {
    if (!line.layout) {
        m_plain.Draw(painter, QPointF(kMargin, line.top), line.plain);
        return;
    }
    const Place from = std::min(m_anchor, m_cursor);
    const Place to = std::max(m_anchor, m_cursor);
    QList<QTextLayout::FormatRange> selections;
    if (from != to && line.line >= from.line && line.line <= to.line) {
        const int length = static_cast<int>(line.layout->text().size());
        const int start = line.line == from.line ? std::min(from.column, length) : 0;
        const int end = line.line == to.line ? std::min(to.column, length) : length;
        if (end > start) selections.append(QTextLayout::FormatRange{start, end - start, selected});
    }
    line.layout->draw(&painter, QPointF(kMargin, line.top), selections);
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    SetRange();
}

void LogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        MeasureFont();
        SetRange();
    }
}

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

QString LogView::LineAt(const QPoint& at) const {
    const std::vector<Shown> shown = InSight();
    for (const Shown& line : shown)
        if (at.y() >= line.top && at.y() < line.top + line.height) return line.layout->text();
    return {};
}

void LogView::SelectAll() {
    if (ShownCount() == 0) return;
    m_anchor = Place{m_lines.FirstNumber(), 0};
    m_cursor = EndPlace();
    viewport()->update();
}

bool LogView::HasSelection() const {
    // Lines dropped since they were selected are gone from the selection too.
    return Clamped(m_anchor) != Clamped(m_cursor);
}

QString LogView::SelectedText() const {
    if (!HasSelection()) return {};
    const uint64_t first = m_lines.FirstNumber();
    Place from = std::min(m_anchor, m_cursor);
    Place to = std::max(m_anchor, m_cursor);
    // Lines dropped since they were selected are gone from the selection too.
    if (from.line < first) from = Place{first, 0};
    const uint64_t last = ShownEnd() - 1;
    if (to.line > last) to = Place{last, std::numeric_limits<int>::max()};
    QString text;
    std::string bytes;
    for (uint64_t line = from.line; line <= to.line; ++line) {
        bytes.clear();
        m_lines.AppendLine(static_cast<size_t>(line - first), bytes);
        const size_t start = line == from.line ? std::min(static_cast<size_t>(from.column), bytes.size()) : 0;
        const size_t end = line == to.line
                               ? std::min(static_cast<size_t>(std::max(to.column, 0)), bytes.size())
                               : bytes.size();
        if (end > start) m_display.AppendText(bytes.data() + start, end - start, text);
        if (line != to.line) text += QLatin1Char('\n');
    }
    return text;
}

void LogView::CopySelection() const {
    if (HasSelection()) QGuiApplication::clipboard()->setText(SelectedText());
}

QMenu* LogView::CreateStandardContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    // Captions and shortcuts as a plain text field gives them.
    const auto add = [menu](const char* caption, QKeySequence::StandardKey key, bool enabled) {
        const QString shortcut = QKeySequence(key).toString(QKeySequence::NativeText);
        QAction* action =
            menu->addAction(shortcut.isEmpty() ? QString(caption) : caption + ('\t' + shortcut));
        action->setEnabled(enabled);
        return action;
    };
    add("&Undo", QKeySequence::Undo, false);
    add("&Redo", QKeySequence::Redo, false);
    menu->addSeparator();
    const bool selection = HasSelection();
    connect(add("Cu&t", QKeySequence::Cut, selection), &QAction::triggered, this, [this] { Cut(); });
    connect(add("&Copy", QKeySequence::Copy, selection), &QAction::triggered, this,
            [this] { CopySelection(); });
    const bool pasteable = !QGuiApplication::clipboard()->text().isEmpty();
    connect(add("&Paste", QKeySequence::Paste, pasteable), &QAction::triggered, this, [this] { Paste(); });
    connect(add("Delete", QKeySequence::UnknownKey, selection), &QAction::triggered, this,
            [this] { ReplaceSelection({}); });
    menu->addSeparator();
    connect(add("Select All", QKeySequence::SelectAll, ShownCount() > 0), &QAction::triggered, this,
            [this] { SelectAll(); });
    return menu;
}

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

std::pair<int, int> LogView::Caret() const {
    const Place caret = Clamped(m_cursor);
    return {static_cast<int>(caret.line - m_lines.FirstNumber()), caret.column};
}

void LogView::ReplaceSelection(const QString& text) {
    if (m_lines.Empty()) {
        m_lines.Add(std::string());
        m_end = m_lines.EndNumber();
    }
    const uint64_t first = m_lines.FirstNumber();
    const Place from = Clamped(std::min(m_anchor, m_cursor));
    const Place to = Clamped(std::max(m_anchor, m_cursor));
    QString plain = text;
    plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    plain.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    plain.replace(QChar::LineSeparator, QLatin1Char('\n'));
    // Split before the bytes are found: the log may show a line-feed byte as a picture.
    std::vector<std::string> lines;
    for (const QString& part : plain.split(QLatin1Char('\n'))) lines.push_back(m_display.Bytes(part));
    lines.front().insert(0, m_lines.Line(static_cast<size_t>(from.line - first)), 0,
                         static_cast<size_t>(from.column));
    const int caretColumn = static_cast<int>(lines.back().size());
    const std::string after = m_lines.Line(static_cast<size_t>(to.line - first));
    lines.back().append(after, static_cast<size_t>(to.column));
    const uint64_t replaced = to.line - from.line + 1;
    const uint64_t caretLine = from.line + lines.size() - 1;
    // Lines taken in or not yet: the edit moves both alike.
    m_end = ShownEnd() + lines.size() - replaced;
    if (m_top > to.line) m_top = m_top + lines.size() - replaced;
    m_lines.Replace(static_cast<size_t>(from.line - first), static_cast<size_t>(replaced), lines);
    m_anchor = m_cursor = Place{caretLine, caretColumn};
    SetRange();
    EnsureCaretVisible();
    RestartBlink();
    viewport()->update();
}

void LogView::Cut() {
    if (!HasSelection()) return;
    CopySelection();
    ReplaceSelection({});
}

void LogView::Paste() {
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty()) ReplaceSelection(text);
}

LogView::Place LogView::NextChar(Place at) const {
    if (at.column < LengthOf(at.line)) return Place{at.line, at.column + 1};
    return at.line + 1 < ShownEnd() ? Place{at.line + 1, 0} : at;
}

LogView::Place LogView::PreviousChar(Place at) const {
    if (at.column > 0) return Place{at.line, at.column - 1};
    return at.line > m_lines.FirstNumber() ? Place{at.line - 1, LengthOf(at.line - 1)} : at;
}

void LogView::DeleteOrSelectBeside(bool forward) {
    if (!HasSelection()) {
        const Place at = Clamped(m_cursor);
        const Place beside = forward ? NextChar(at) : PreviousChar(at);
        if (beside == at) return;
        m_anchor = at;
        m_cursor = beside;
    }
    ReplaceSelection({});
}

LogView::Place LogView::RowsAway(Place from, int rows) const {
    const Place at = Clamped(from);
    if (ShownCount() == 0) return at;
    const uint64_t first = m_lines.FirstNumber();
    const uint64_t last = ShownEnd() - 1;
    uint64_t line = at.line;
    auto layout = LayOut(static_cast<size_t>(line - first));
    const QTextLine row = layout->lineForTextPosition(at.column);
    const qreal x = row.isValid() ? row.cursorToX(at.column) : 0;
    int target = (row.isValid() ? row.lineNumber() : 0) + rows;
    while (target < 0) {
        if (line == first) return at;
        layout = LayOut(static_cast<size_t>(--line - first));
        target += std::max(1, layout->lineCount());
    }
    while (target >= std::max(1, layout->lineCount())) {
        if (line == last) return at;
        target -= std::max(1, layout->lineCount());
        layout = LayOut(static_cast<size_t>(++line - first));
    }
    const QTextLine to = layout->lineAt(target);
    return Place{line, to.isValid() ? to.xToCursor(x) : 0};
}

LogView::Place LogView::RowEdge(Place from, bool end) const {
    const Place at = Clamped(from);
    if (ShownCount() == 0) return at;
    const auto layout = LayOut(static_cast<size_t>(at.line - m_lines.FirstNumber()));
    const QTextLine row = layout->lineForTextPosition(at.column);
    if (!row.isValid()) return Place{at.line, end ? LengthOf(at.line) : 0};
    if (!end) return Place{at.line, row.textStart()};
    int edge = row.textStart() + row.textLength();
    // A wrapped row ends before the space it wrapped at, or the caret would show on the next row.
    if (row.lineNumber() + 1 < layout->lineCount() && edge > row.textStart()) --edge;
    return Place{at.line, edge};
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
        if (y >= bottom) return std::nullopt;
        y += HeightAt(static_cast<size_t>(i));
    }
    if (y >= bottom) return std::nullopt;
    auto layout = LayOut(static_cast<size_t>(index));
    const int height = HeightOf(*layout);
    // As in InSight: following, when the newest line is in sight and runs past the bottom, every line
    // moves up so that it shows its end.
    if (m_follow) {
        int end = y + height;
        for (i = index + 1; i < count && end < bottom; ++i) end += HeightAt(static_cast<size_t>(i));
        if (i == count && end > bottom) y -= end - bottom;
    }
    return Shown{line, y, height, std::move(layout), {}};
}

QRect LogView::CaretIn(const QTextLayout& layout, int top, int column) const {
    const QTextLine row = layout.lineForTextPosition(column);
    if (!row.isValid()) return QRect(kMargin, top, 1, m_lineHeight);
    return QRect(kMargin + static_cast<int>(row.cursorToX(column)), top + static_cast<int>(row.y()), 1,
                 m_lineHeight);
}

std::optional<QRect> LogView::CaretRect() const {
    const Place caret = Clamped(m_cursor);
    const auto line = Placed(caret.line);
    if (!line) return std::nullopt;
    return CaretIn(*line->layout, line->top, caret.column);
}

void LogView::EnsureCaretVisible() {
    if (ShownCount() == 0) return;
    QScrollBar* bar = verticalScrollBar();
    const int index = static_cast<int>(Clamped(m_cursor).line - m_lines.FirstNumber());
    if (index < bar->value()) {
        bar->setValue(index);
        return;
    }
    if (const auto caret = CaretRect();
        caret && caret->top() >= 0 && caret->bottom() < viewport()->height() - kMargin)
        return;
    // The caret's line goes to the bottom: the lowest top from which it still shows whole.
    const int room = viewport()->height() - 2 * kMargin;
    int used = 0;
    int top = index;
    for (int i = index; i >= 0; --i) {
        used += HeightAt(static_cast<size_t>(i));
        if (used > room) break;
        top = i;
    }
    bar->setValue(top);
}

void LogView::MoveCaret(Place to, bool extend) {
    m_cursor = to;
    if (!extend) m_anchor = to;
    EnsureCaretVisible();
    RestartBlink();
    viewport()->update();
}

void LogView::RestartBlink() {
    m_caretShown = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flash > 0)
        m_blink.start(flash / 2);
    else
        m_blink.stop();
}

void LogView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    RestartBlink();
    viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    m_blink.stop();
    viewport()->update();
}

void LogView::keyPressEvent(QKeyEvent* event) {
    QScrollBar* bar = verticalScrollBar();
    const Place caret = Clamped(m_cursor);
    const Place from = Clamped(std::min(m_anchor, m_cursor));
    const Place to = Clamped(std::max(m_anchor, m_cursor));
    // A page moves the view and keeps the caret where it was in it, as a text field does.
    const auto page = [&](bool down, bool extend) {
        const QPoint at = CaretRect().value_or(QRect(kMargin, kMargin, 1, m_lineHeight)).center();
        const int before = bar->value();
        bar->triggerAction(down ? QAbstractSlider::SliderPageStepAdd : QAbstractSlider::SliderPageStepSub);
        if (bar->value() == before)
            MoveCaret(down ? EndPlace() : Place{m_lines.FirstNumber(), 0}, extend);
        else
            MoveCaret(PlaceAt(at), extend);
    };
    if (event == QKeySequence::SelectAll) {
        SelectAll();
    } else if (event == QKeySequence::Copy) {
        CopySelection();
    } else if (event == QKeySequence::Cut) {
        Cut();
    } else if (event == QKeySequence::Paste) {
        Paste();
    } else if (event == QKeySequence::MoveToNextChar) {
        MoveCaret(HasSelection() ? to : NextChar(caret), false);
    } else if (event == QKeySequence::MoveToPreviousChar) {
        MoveCaret(HasSelection() ? from : PreviousChar(caret), false);
    } else if (event == QKeySequence::SelectNextChar) {
        MoveCaret(NextChar(caret), true);
    } else if (event == QKeySequence::SelectPreviousChar) {
        MoveCaret(PreviousChar(caret), true);
    } else if (event == QKeySequence::MoveToNextLine || event == QKeySequence::SelectNextLine) {
        MoveCaret(RowsAway(caret, 1), event == QKeySequence::SelectNextLine);
    } else if (event == QKeySequence::MoveToPreviousLine || event == QKeySequence::SelectPreviousLine) {
        MoveCaret(RowsAway(caret, -1), event == QKeySequence::SelectPreviousLine);
    } else if (event == QKeySequence::MoveToStartOfLine || event == QKeySequence::SelectStartOfLine) {
        MoveCaret(RowEdge(caret, false), event == QKeySequence::SelectStartOfLine);
    } else if (event == QKeySequence::MoveToEndOfLine || event == QKeySequence::SelectEndOfLine) {
        MoveCaret(RowEdge(caret, true), event == QKeySequence::SelectEndOfLine);
    } else if (event == QKeySequence::MoveToNextPage || event == QKeySequence::SelectNextPage) {
        page(true, event == QKeySequence::SelectNextPage);
    } else if (event == QKeySequence::MoveToPreviousPage || event == QKeySequence::SelectPreviousPage) {
        page(false, event == QKeySequence::SelectPreviousPage);
    } else if (event == QKeySequence::MoveToStartOfDocument || event == QKeySequence::SelectStartOfDocument) {
        MoveCaret(Place{m_lines.FirstNumber(), 0}, event == QKeySequence::SelectStartOfDocument);
    } else if (event == QKeySequence::MoveToEndOfDocument || event == QKeySequence::SelectEndOfDocument) {
        MoveCaret(EndPlace(), event == QKeySequence::SelectEndOfDocument);
        if (event == QKeySequence::MoveToEndOfDocument) bar->triggerAction(QAbstractSlider::SliderToMaximum);
    } else if (event == QKeySequence::Delete) {
        DeleteOrSelectBeside(true);
    } else if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier)) {
        DeleteOrSelectBeside(false);
    } else if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
               !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) {
        ReplaceSelection(QStringLiteral("\n"));
    } else if (const QString text = event->text();
               !text.isEmpty() && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) &&
               std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); })) {
        ReplaceSelection(text);
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void LogView::inputMethodEvent(QInputMethodEvent* event) {
    if (!event->commitString().isEmpty()) ReplaceSelection(event->commitString());
    event->accept();
}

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
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const Place at = PlaceAt(event->position().toPoint());
    if (!(event->modifiers() & Qt::ShiftModifier)) m_anchor = at;
    m_cursor = at;
    RestartBlink();
    viewport()->update();
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QPoint at = event->position().toPoint();
    // Dragging past an edge scrolls on, a line per move.
    QScrollBar* bar = verticalScrollBar();
    if (at.y() < 0) bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    if (at.y() > viewport()->height()) bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    m_cursor = PlaceAt(at);
    RestartBlink();
    viewport()->update();
}

// A double click selects the word under it: a number in a frame, say.
void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || ShownCount() == 0) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    const Place at = Clamped(PlaceAt(event->position().toPoint()));
    const QString text = ShownLine(static_cast<int>(at.line - m_lines.FirstNumber()));
    const auto inWord = [&text](int i) { return text.at(i).isLetterOrNumber() || text.at(i) == u'_'; };
    int start = at.column;
    int end = at.column;
    while (start > 0 && inWord(start - 1)) --start;
    while (end < text.size() && inWord(end)) ++end;
    m_anchor = Place{at.line, start};
    m_cursor = Place{at.line, end};
    RestartBlink();
    viewport()->update();
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
    const std::unique_ptr<QMenu> menu(CreateStandardContextMenu(this));
    menu->exec(event->globalPos());
}
