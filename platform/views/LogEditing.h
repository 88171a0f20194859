#pragma once

#include <QString>
#include <QTimer>
#include <utility>

#include "platform/views/LogView.h"

class QInputMethodEvent;
class QKeyEvent;
class QMenu;
class QMouseEvent;
class QWidget;

// The operator's edits of a LogView's lines, as in a plain text field: the caret and the selection, the
// keys and the mouse that move them, typing, Enter, delete, cut and paste. The edits change the lines
// held, so they are what is saved and copied. There is no undo.
//
// The view lays out and paints; this asks it where a line and a place are, and tells it what changed.
class LogEditing {
public:
    using Place = LogView::Place;

    explicit LogEditing(LogView& view);

    Place Anchor() const { return m_anchor; }
    Place Cursor() const { return m_cursor; }
    bool CaretShown() const { return m_caretShown; }
    // A caret at the very end, with nothing selected.
    bool CaretAtEnd() const;
    void CaretToEnd();

    void SelectAll();
    bool HasSelection() const;
    QString SelectedText() const;
    void CopySelection() const;
    void ReplaceSelection(const QString& text);
    void Cut();
    void Paste();
    std::pair<int, int> Caret() const;
    QMenu* CreateStandardContextMenu(QWidget* parent);

    // Input as the view gets it; false for what is not an edit, which the view hands on.
    bool KeyPress(QKeyEvent* event);
    void InputMethod(QInputMethodEvent* event);
    bool MousePress(QMouseEvent* event);
    void MouseMove(QMouseEvent* event);
    bool MouseDoubleClick(QMouseEvent* event);
    // The caret blinks only while the view has the focus.
    void RestartBlink();
    void StopBlink() { m_blink.stop(); }

private:
    // The caret moved to `to`; `extend`: the selection's other end stays.
    void MoveCaret(Place to, bool extend);
    // The caret `rows` wrapped rows up (negative) or down, near the same x.
    Place RowsAway(Place from, int rows) const;
    Place RowEdge(Place from, bool end) const;
    // One character on, or back, across line ends; the log's ends stay where they are.
    Place NextChar(Place at) const;
    Place PreviousChar(Place at) const;
    void DeleteOrSelectBeside(bool forward);

    LogView& m_view;
    Place m_anchor;
    Place m_cursor;
    QTimer m_blink;
    bool m_caretShown = true;
};
