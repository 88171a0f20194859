/*
 * Gives a log view the caret, selection and editing of a text field. The state is two places,
 * m_anchor where a selection began and m_cursor where the caret is; equal places mean no
 * selection. Places hold running line numbers, not indexes, so they stay meaningful when old lines
 * are dropped, but they must be clamped or checked before use and reduced by FirstNumber to index
 * the stored lines. Key, mouse and menu handlers all work on these two, and every change of text
 * goes through ReplaceSelection.
 */
#include "platform/views/LogEditing.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLayout>
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

LogEditing::LogEditing(LogView& view) : m_view(view) {
    // The view is the connection's context, so the handler is dropped when the view is destroyed.
    QObject::connect(&m_blink, &QTimer::timeout, &m_view, [this] {
        m_caretShown = !m_caretShown;
        // Any change since the last paint asked for a whole one, so where that paint put the caret holds.
        if (m_view.m_caretSight) m_view.viewport()->update(m_view.m_caretSight->rect);
    });
}

bool LogEditing::CaretAtEnd() const {
    return m_view.ShownCount() > 0 && m_anchor == m_cursor && m_cursor == m_view.EndPlace();
}

void LogEditing::CaretToEnd() {
    m_anchor = m_cursor = m_view.EndPlace();
}

void LogEditing::SelectAll() {
    if (m_view.ShownCount() == 0) return;
    // The caret goes to the end without scrolling there, so the user keeps looking at the same
    // lines.
    m_anchor = Place{m_view.m_lines.FirstNumber(), 0};
    m_cursor = m_view.EndPlace();
    m_view.viewport()->update();
}

bool LogEditing::HasSelection() const {
    // Lines dropped since they were selected are gone from the selection too.
    return m_view.Clamped(m_anchor) != m_view.Clamped(m_cursor);
}

QString LogEditing::SelectedText() const {
    if (!HasSelection()) return {};
    const uint64_t first = m_view.m_lines.FirstNumber();
    Place from = std::min(m_anchor, m_cursor);
    Place to = std::max(m_anchor, m_cursor);
    // Lines dropped since they were selected are gone from the selection too.
    if (from.line < first) from = Place{first, 0};
    const uint64_t last = m_view.ShownEnd() - 1;
    // The huge column stands for the whole line; it is cut to the line's length below.
    if (to.line > last) to = Place{last, std::numeric_limits<int>::max()};
    QString text;
    std::string bytes;
    for (uint64_t line = from.line; line <= to.line; ++line) {
        bytes.clear();
        m_view.m_lines.AppendLine(static_cast<size_t>(line - first), bytes);
        const size_t start = line == from.line ? std::min(static_cast<size_t>(from.column), bytes.size()) : 0;
        const size_t end = line == to.line
                               ? std::min(static_cast<size_t>(std::max(to.column, 0)), bytes.size())
                               : bytes.size();
        if (end > start) m_view.m_display.AppendText(bytes.data() + start, end - start, text);
        if (line != to.line) text += QLatin1Char('\n');
    }
    return text;
}

void LogEditing::CopySelection() const {
    if (HasSelection()) QGuiApplication::clipboard()->setText(SelectedText());
}

// Enabled states are taken once, at creation, so the menu is meant to be built anew for each
// opening. The caller or the given parent has to delete it.
QMenu* LogEditing::CreateStandardContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    // Captions and shortcuts as a plain text field gives them.
    const auto add = [menu](const char* caption, QKeySequence::StandardKey key, bool enabled) {
        // The keys are put behind a tab as mere text, which a menu shows in its shortcut column.
        // No shortcut is registered; KeyPress handles the keys themselves.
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
    QObject::connect(add("Cu&t", QKeySequence::Cut, selection), &QAction::triggered, &m_view,
                     [this] { Cut(); });
    QObject::connect(add("&Copy", QKeySequence::Copy, selection), &QAction::triggered, &m_view,
                     [this] { CopySelection(); });
    const bool pasteable = !QGuiApplication::clipboard()->text().isEmpty();
    QObject::connect(add("&Paste", QKeySequence::Paste, pasteable), &QAction::triggered, &m_view,
                     [this] { Paste(); });
    QObject::connect(add("Delete", QKeySequence::UnknownKey, selection), &QAction::triggered, &m_view,
                     [this] { ReplaceSelection({}); });
    menu->addSeparator();
    QObject::connect(add("Select All", QKeySequence::SelectAll, m_view.ShownCount() > 0), &QAction::triggered,
                     &m_view, [this] { SelectAll(); });
    return menu;
}

std::pair<int, int> LogEditing::Caret() const {
    const Place caret = m_view.Clamped(m_cursor);
    // The first value is an index from the oldest kept line, not a running number.
    return {static_cast<int>(caret.line - m_view.m_lines.FirstNumber()), caret.column};
}

// Replaces the selection, or inserts at the caret when there is none; an empty text deletes. The
// untouched start of the first line and rest of the last are joined to the new text, then whole
// lines are swapped. With columns 2 to 4 of "abcdef" selected, inserting X, a line break and Y
// gives "abX" and "Yef", with the caret after the Y.
void LogEditing::ReplaceSelection(const QString& text) {
    // An empty log has no line to splice into, so it gets an empty one, and the end of the shown
    // lines moves past it.
    if (m_view.m_lines.Empty()) {
        m_view.m_lines.Add(std::string());
        m_view.m_end = m_view.m_lines.EndNumber();
    }
    const uint64_t first = m_view.m_lines.FirstNumber();
    const Place from = m_view.Clamped(std::min(m_anchor, m_cursor));
    const Place to = m_view.Clamped(std::max(m_anchor, m_cursor));
    QString plain = text;
    // The pair has to go first, or its carriage return would become a second line break.
    plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    plain.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    plain.replace(QChar::LineSeparator, QLatin1Char('\n'));
    // Split before the bytes are found: the log may show a line-feed byte as a picture.
    std::vector<std::string> lines;
    for (const QString& part : plain.split(QLatin1Char('\n'))) lines.push_back(m_view.m_display.Bytes(part));
    // Splitting gives at least one part even for an empty text, so front() and back() exist.
    lines.front().insert(0, m_view.m_lines.Line(static_cast<size_t>(from.line - first)), 0,
                         static_cast<size_t>(from.column));
    // Taken after the kept start was inserted and before the kept rest is appended: this is where
    // the new text ends.
    const int caretColumn = static_cast<int>(lines.back().size());
    const std::string after = m_view.m_lines.Line(static_cast<size_t>(to.line - first));
    lines.back().append(after, static_cast<size_t>(to.column));
    const uint64_t replaced = to.line - from.line + 1;
    const uint64_t caretLine = from.line + lines.size() - 1;
    // Lines taken in or not yet: the edit moves both alike.
    m_view.m_end = m_view.ShownEnd() + lines.size() - replaced;
    // A view that starts below the edit keeps showing the same lines. Replacing three lines by one
    // moves a top of 20 to 18.
    if (m_view.m_top > to.line) m_view.m_top = m_view.m_top + lines.size() - replaced;
    m_view.m_lines.Replace(static_cast<size_t>(from.line - first), static_cast<size_t>(replaced), lines);
    m_anchor = m_cursor = Place{caretLine, caretColumn};
    // The scroll range must fit the new line count before the view scrolls to the caret.
    m_view.SetRange();
    m_view.EnsureCaretVisible();
    RestartBlink();
    m_view.viewport()->update();
}

void LogEditing::Cut() {
    // Without this check a cut with nothing selected would still run an empty edit.
    if (!HasSelection()) return;
    CopySelection();
    ReplaceSelection({});
}

void LogEditing::Paste() {
    const QString text = QGuiApplication::clipboard()->text();
    // A clipboard without text leaves the selection in place instead of deleting it.
    if (!text.isEmpty()) ReplaceSelection(text);
}

// The end of a line counts as one step, leading to column 0 of the next. At the very end the place
// comes back unchanged, which DeleteOrSelectBeside takes as nothing to do; PreviousChar mirrors
// this at the start.
LogEditing::Place LogEditing::NextChar(Place at) const {
    if (at.column < m_view.LengthOf(at.line)) return Place{at.line, at.column + 1};
    return at.line + 1 < m_view.ShownEnd() ? Place{at.line + 1, 0} : at;
}

LogEditing::Place LogEditing::PreviousChar(Place at) const {
    if (at.column > 0) return Place{at.line, at.column - 1};
    return at.line > m_view.m_lines.FirstNumber() ? Place{at.line - 1, m_view.LengthOf(at.line - 1)} : at;
}

void LogEditing::DeleteOrSelectBeside(bool forward) {
    if (!HasSelection()) {
        const Place at = m_view.Clamped(m_cursor);
        const Place beside = forward ? NextChar(at) : PreviousChar(at);
        if (beside == at) return;
        m_anchor = at;
        m_cursor = beside;
    }
    ReplaceSelection({});
}

// Moves by rows as drawn, so a wrapped line takes several steps. From the last row of a three-row
// line, one down makes the target 3; taking off the 3 rows leaves row 0 of the next line. One up
// from row 0 makes it -1; a previous line of two rows lifts that to 1, its last row.
LogEditing::Place LogEditing::RowsAway(Place from, int rows) const {
    const Place at = m_view.Clamped(from);
    if (m_view.ShownCount() == 0) return at;
    const uint64_t first = m_view.m_lines.FirstNumber();
    const uint64_t last = m_view.ShownEnd() - 1;
    uint64_t line = at.line;
    auto layout = m_view.LayOut(static_cast<size_t>(line - first));
    const QTextLine row = layout->lineForTextPosition(at.column);
    // The horizontal position in pixels is kept, not the column, as rows may hold characters of
    // different widths. It is measured anew on each call.
    const qreal x = row.isValid() ? row.cursorToX(at.column) : 0;
    int target = (row.isValid() ? row.lineNumber() : 0) + rows;
    while (target < 0) {
        // With too few rows left, the caret stays where it is rather than going to the edge.
        if (line == first) return at;
        layout = m_view.LayOut(static_cast<size_t>(--line - first));
        // A layout without rows still counts as one; with zero the downward loop would pass over
        // such a line.
        target += std::max(1, layout->lineCount());
    }
    while (target >= std::max(1, layout->lineCount())) {
        if (line == last) return at;
        target -= std::max(1, layout->lineCount());
        layout = m_view.LayOut(static_cast<size_t>(++line - first));
    }
    const QTextLine to = layout->lineAt(target);
    return Place{line, to.isValid() ? to.xToCursor(x) : 0};
}

LogEditing::Place LogEditing::RowEdge(Place from, bool end) const {
    const Place at = m_view.Clamped(from);
    if (m_view.ShownCount() == 0) return at;
    const auto layout = m_view.LayOut(static_cast<size_t>(at.line - m_view.m_lines.FirstNumber()));
    const QTextLine row = layout->lineForTextPosition(at.column);
    if (!row.isValid()) return Place{at.line, end ? m_view.LengthOf(at.line) : 0};
    if (!end) return Place{at.line, row.textStart()};
    // For a wrapped row that starts at 10 and is 10 long, 20 already belongs to the next row, so
    // the edge becomes 19.
    int edge = row.textStart() + row.textLength();
    // A wrapped row ends before the space it wrapped at, or the caret would show on the next row.
    if (row.lineNumber() + 1 < layout->lineCount() && edge > row.textStart()) --edge;
    return Place{at.line, edge};
}

void LogEditing::MoveCaret(Place to, bool extend) {
    m_cursor = to;
    // When extending, the anchor stays and the selection grows or shrinks with the cursor.
    if (!extend) m_anchor = to;
    m_view.EnsureCaretVisible();
    RestartBlink();
    m_view.viewport()->update();
}

void LogEditing::RestartBlink() {
    m_caretShown = true;
    // The flash time covers a full cycle of on and off, so the timer runs at half: 1000 ms toggles
    // every 500. Zero or less means a steady caret.
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (m_view.hasFocus() && flash > 0)
        m_blink.start(flash / 2);
    else
        m_blink.stop();
}

// Tries the platform's named key sequences first and plain typing last, so a shortcut is not taken
// for text. An unhandled key returns false without being accepted.
bool LogEditing::KeyPress(QKeyEvent* event) {
    QScrollBar* bar = m_view.verticalScrollBar();
    const Place caret = m_view.Clamped(m_cursor);
    const Place from = m_view.Clamped(std::min(m_anchor, m_cursor));
    const Place to = m_view.Clamped(std::max(m_anchor, m_cursor));
    // A page moves the view and keeps the caret where it was in it, as a text field does.
    const auto page = [&](bool down, bool extend) {
        // Measured before the bar moves, since the same spot in the view is looked up again
        // afterwards. A caret out of sight is replaced by the top-left corner.
        const QPoint at = m_view.CaretRect()
                              .value_or(QRect(m_view.kMargin, m_view.kMargin, 1, m_view.m_lineHeight))
                              .center();
        const int before = bar->value();
        bar->triggerAction(down ? QAbstractSlider::SliderPageStepAdd : QAbstractSlider::SliderPageStepSub);
        // The bar is already at its limit, so the caret goes to the very end or start of the log.
        if (bar->value() == before)
            MoveCaret(down ? m_view.EndPlace() : Place{m_view.m_lines.FirstNumber(), 0}, extend);
        else
            MoveCaret(m_view.PlaceAt(at), extend);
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
        // With a selection, a plain arrow key goes to that side's edge and drops the selection,
        // without stepping a character further.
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
        MoveCaret(Place{m_view.m_lines.FirstNumber(), 0}, event == QKeySequence::SelectStartOfDocument);
    } else if (event == QKeySequence::MoveToEndOfDocument || event == QKeySequence::SelectEndOfDocument) {
        MoveCaret(m_view.EndPlace(), event == QKeySequence::SelectEndOfDocument);
        // The bar goes all the way down for the plain move; when selecting, MoveCaret's own
        // scrolling is enough.
        if (event == QKeySequence::MoveToEndOfDocument) bar->triggerAction(QAbstractSlider::SliderToMaximum);
    } else if (event == QKeySequence::Delete) {
        DeleteOrSelectBeside(true);
    } else if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier)) {
        DeleteOrSelectBeside(false);
    } else if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
               !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) {
        // Enter on the number pad carries the keypad modifier, so that one is let through beside
        // Shift.
        ReplaceSelection(QStringLiteral("\n"));
    } else if (const QString text = event->text();
               !text.isEmpty() && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) &&
               std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); })) {
        // Typed text must be printable throughout, which keeps out the control characters that
        // keys such as Escape or Tab deliver.
        ReplaceSelection(text);
    } else {
        return false;
    }
    event->accept();
    return true;
}

void LogEditing::InputMethod(QInputMethodEvent* event) {
    // Text still being composed is not shown or stored; it arrives here once committed.
    if (!event->commitString().isEmpty()) ReplaceSelection(event->commitString());
    event->accept();
}

bool LogEditing::MousePress(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return false;
    const Place at = m_view.PlaceAt(event->position().toPoint());
    // A click with Shift keeps the anchor and so extends the selection to the mouse.
    if (!(event->modifiers() & Qt::ShiftModifier)) m_anchor = at;
    m_cursor = at;
    RestartBlink();
    m_view.viewport()->update();
    return true;
}

void LogEditing::MouseMove(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QPoint at = event->position().toPoint();
    // Dragging past an edge scrolls on, a line per move.
    QScrollBar* bar = m_view.verticalScrollBar();
    // Scrolling comes before the place is looked up, so the selection reaches the line just
    // brought into view.
    if (at.y() < 0) bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    if (at.y() > m_view.viewport()->height()) bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    m_cursor = m_view.PlaceAt(at);
    RestartBlink();
    m_view.viewport()->update();
}

// A double click selects the word under it: a number in a frame, say.
bool LogEditing::MouseDoubleClick(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_view.ShownCount() == 0) return false;
    const Place at = m_view.Clamped(m_view.PlaceAt(event->position().toPoint()));
    const QString text = m_view.ShownLine(static_cast<int>(at.line - m_view.m_lines.FirstNumber()));
    const auto inWord = [&text](int i) { return text.at(i).isLetterOrNumber() || text.at(i) == u'_'; };
    // Both ends grow from the clicked column over letters, digits and underscores. In "T=12.5",
    // column 3 grows to 2 and 4 and selects "12", as the point ends the word. Between two other
    // characters both ends stay, and the selection is empty.
    int start = at.column;
    int end = at.column;
    while (start > 0 && inWord(start - 1)) --start;
    while (end < text.size() && inWord(end)) ++end;
    m_anchor = Place{at.line, start};
    m_cursor = Place{at.line, end};
    RestartBlink();
    m_view.viewport()->update();
    return true;
}
