#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "display/LineRing.h"
#include "platform/views/PlainAsciiText.h"
#include "platform/views/TLineDisplay.h"

class LogEditing;
class QMenu;
class QPainter;
class QTextCharFormat;
class QTextLayout;

// A view of a log's lines that lays out and paints only the lines in sight, so its cost does not grow
// with the lines held. One scroll step is one line; long lines wrap at the view's width.
//
// The view takes in new lines when told (Sync), not as they are added, so a fast stream costs a
// repaint per sync. Scrolled to the end it follows the newest line; scrolled up it keeps its top line
// while older lines are dropped. Selection and the caret are kept by line number, so they stay on their
// lines too; a caret at the very end moves on with the newest line, as a text field's does.
//
// The operator may edit the lines as in a plain text field (LogEditing).
class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Both outlive the view.
    LogView(LineRing& lines, const TLineDisplay& display, QWidget* parent = nullptr);
    ~LogView() override;

    // Takes in the lines added and dropped since the last sync, then repaints.
    void Sync();

    // The lines the view shows, those scrolled out of sight included, and one of them as shown.
    int ShownCount() const;
    QString ShownLine(int index) const;
    // The shown line under a point of the viewport; empty when there is none.
    QString LineAt(const QPoint& at) const;
    bool Following() const { return m_follow; }

    void SelectAll();
    bool HasSelection() const;
    // The selected part of the lines as shown, lines joined by LF.
    QString SelectedText() const;
    void CopySelection() const;
    // Puts `text` in place of the selection, or at the caret; an LF in it starts a new line.
    void ReplaceSelection(const QString& text);
    void Cut();
    void Paste();
    // The caret as a shown line's index and a column in it.
    std::pair<int, int> Caret() const;
    // A plain text field's menu: Undo and Redo (never enabled), Cut, Copy, Paste, Delete, Select All.
    QMenu* CreateStandardContextMenu(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    friend class LogEditing;
    // The room between the frame and the text, as a plain text editor leaves it.
    static constexpr int kMargin = 4;

    struct Place {
        uint64_t line = 0;
        int column = 0;
        auto operator<=>(const Place&) const = default;
    };
    struct Shown {
        uint64_t line = 0;
        int top = 0;
        int height = 0;
        // Null for a line drawn plainly: `plain` is then its text.
        std::unique_ptr<QTextLayout> layout;
        QString plain;
    };

    uint64_t ShownEnd() const;
    QString TextOf(size_t index) const;
    std::unique_ptr<QTextLayout> LayOut(size_t index) const;
    int HeightOf(const QTextLayout& layout) const;
    // Whether a shown line is printable ASCII too short to wrap.
    bool CannotWrap(size_t index) const;
    // The height of a shown line, laid out only when it might wrap.
    int HeightAt(size_t index) const;
    void MeasureFont();
    // Readies m_plain for the font and resolution the view has now.
    void LearnPlainFont();
    // The same in a later turn of the event loop.
    void LearnPlainFontSoon();
    // m_plain knows the font and resolution the view has now.
    bool PlainFontLearnt() const;
    // The lines in sight, top to bottom, with their places in the viewport. `forPaint`: a line that
    // cannot wrap is left unlaid out when m_plain can draw it.
    std::vector<Shown> InSight(bool forPaint = false) const;
    // One line as InSight places it, if in sight; of the lines above it only the heights are needed.
    std::optional<Shown> Placed(uint64_t line) const;
    void Draw(QPainter& painter, const Shown& line, const QTextCharFormat& selected) const;
    // How many of the last lines fit whole in the viewport; at least one.
    int LinesFittingAtEnd() const;
    Place PlaceAt(const QPoint& at) const;
    void SetRange();

    // A place on a shown line: one on a dropped line becomes the start of the oldest, one past a line's
    // end that end.
    Place Clamped(Place place) const;
    Place EndPlace() const;
    int LengthOf(uint64_t line) const;
    // The caret's place in the viewport, if its line is in sight.
    std::optional<QRect> CaretRect() const;
    QRect CaretIn(const QTextLayout& layout, int top, int column) const;
    void EnsureCaretVisible();

    LineRing& m_lines;
    const TLineDisplay& m_display;
    // The newest line taken in by the last sync, as the number of the line after it.
    uint64_t m_end = 0;
    uint64_t m_top = 0;
    bool m_follow = true;
    bool m_syncing = false;
    int m_lineHeight = 1;
    // The advance of the widest printable ASCII character.
    int m_widestPrintable = 1;
    PlainAsciiText m_plain;
    // What m_plain learnt.
    QFont m_plainFont;
    int m_plainDpi = 0;
    bool m_learningSoon = false;
    // Where the last whole paint put the caret, and what it showed then.
    struct CaretSight {
        uint64_t first = 0;
        uint64_t end = 0;
        int value = 0;
        Place caret;
        int top = 0;  // of the caret's line
        QRect rect;   // what a blink repaints
    };
    std::optional<CaretSight> m_caretSight;
    std::unique_ptr<LogEditing> m_editing;
};
