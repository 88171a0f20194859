#pragma once

#include <QAbstractScrollArea>
#include <compare>
#include <cstdint>
#include <memory>
#include <vector>

#include "display/LineRing.h"
#include "platform/TLineDisplay.h"

class QMenu;
class QTextLayout;

// A read-only view of a log's lines that lays out and paints only the lines in sight, so its cost does
// not grow with the lines held. One scroll step is one line; long lines wrap at the view's width.
//
// The view takes in new lines when told (Sync), not as they are added, so a fast stream costs a
// repaint per sync. Scrolled to the end it follows the newest line; scrolled up it keeps its top line
// while older lines are dropped. Selection (mouse, Shift+click, Ctrl+A) is kept by line number, so it
// stays on its lines too.
class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Both outlive the view.
    LogView(const LineRing& lines, const TLineDisplay& display, QWidget* parent = nullptr);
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
    // Copy and Select All, for a context menu.
    QMenu* CreateStandardContextMenu(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Place {
        uint64_t line = 0;
        int column = 0;
        auto operator<=>(const Place&) const = default;
    };
    struct Shown {
        uint64_t line = 0;
        int top = 0;
        int height = 0;
        std::unique_ptr<QTextLayout> layout;
    };

    uint64_t ShownEnd() const;
    std::unique_ptr<QTextLayout> LayOut(size_t index) const;
    int HeightOf(const QTextLayout& layout) const;
    // The lines in sight, top to bottom, with their places in the viewport.
    std::vector<Shown> InSight() const;
    // How many of the last lines fit whole in the viewport; at least one.
    int LinesFittingAtEnd() const;
    Place PlaceAt(const QPoint& at) const;
    void SetRange();

    const LineRing& m_lines;
    const TLineDisplay& m_display;
    // The newest line taken in by the last sync, as the number of the line after it.
    uint64_t m_end = 0;
    uint64_t m_top = 0;
    bool m_follow = true;
    bool m_syncing = false;
    int m_lineHeight = 1;
    Place m_anchor;
    Place m_cursor;
};
