#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "display/HighlightRules.h"
#include "display/LogSearch.h"
#include "display/TimedLog.h"
#include "display/TimedLogText.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TimedLogLines;

// The timed log's pane: every line with its time and direction, painted only where in sight, a choice of
// time form, a hex switch, Ctrl+F's search bar (substring or regular expression, case, the count,
// next and previous, the matches highlighted, a filter that shows only the matching lines) and the
// session's highlight rules. Select All and Copy take the lines shown as text; saving is asked of
// whoever holds the pane (OnSave), which writes SaveText.
class TimedLogView : public QWidget {
public:
    // The log outlives the pane.
    explicit TimedLogView(TimedLog& log, QWidget* parent = nullptr);
    ~TimedLogView() override;

    // Lines were added or dropped: shown at the next draw, about 30 times a second at most; while the
    // pane is hidden, when it is shown again.
    void Changed();

    void SetTimeForm(TimeForm form);
    void SetHex(bool hex);
    // Opens the search bar with a query and searches; the count is known once the search has caught up
    // (SearchDone).
    void Search(const SearchQuery& query);
    bool SearchDone() const;
    void SetFilter(bool on);
    bool Filtered() const { return m_filter; }
    // Moves the selection to the next or previous match; false without matches.
    bool FindNext();
    bool FindPrevious();
    // Why the pattern is refused, or empty when the rule was added.
    std::string AddHighlight(const SearchQuery& query, uint32_t rgb);
    const HighlightRules& Highlights() const { return m_rules; }
    void ClearHighlights() {
        m_rules.Clear();
        Redraw();
    }

    const LogSearch& Searching() const { return m_search; }
    // The lines shown (all held, or the matches when filtered), scrolled out of sight included.
    size_t ShownCount() const;
    uint64_t ShownNumber(size_t index) const;
    // A shown line as text, as Copy gives it.
    std::string ShownText(size_t index);
    // What the search bar's count says: "3 of 17", "17 matches", "no match", or why the pattern is refused.
    std::string CountText() const;
    // The line numbers shown in sight, top to bottom.
    std::vector<uint64_t> InSight() const;

    void SelectAll();
    // Selects one line (scrolling it into sight); false when it is not shown.
    bool SelectNumber(uint64_t number);
    // Selects the first line shown at or after a time, or the line of a value of the trace (its
    // millisecond and its place among that millisecond's values); false when there is none. These are
    // the trace's doing: OnLineSelected does not follow.
    bool SelectTime(int64_t unixMs);
    bool SelectValue(int64_t unixMs, uint64_t ordinal);
    // The selected lines as text, one per line.
    std::string SelectedText();
    void CopySelection();
    std::optional<uint64_t> Current() const { return m_caret; }
    // The text to save: all lines held, or the filtered ones; as text or CSV.
    std::string SaveText(bool filteredOnly, bool csv);

    // The operator chose Save All (false) or Save Filtered (true).
    std::function<void(bool filteredOnly)> OnSave;
    // The operator selected a line, with its time.
    std::function<void(uint64_t number, int64_t unixMs)> OnLineSelected;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class TimedLogLines;
    void Sync();
    void Redraw();
    void QueryEdited();
    void ContinueSearch();
    void ShowCount();
    // `byOperator`: tell OnLineSelected.
    void Select(uint64_t number, bool extend, bool byOperator = true);
    void ShowContextMenu(const QPoint& global);
    size_t ShownIndexAtOrAfter(uint64_t number) const;

    TimedLog& m_log;
    TimedLogText m_text;
    LogSearch m_search;
    HighlightRules m_rules;
    bool m_filter = false;
    std::optional<uint64_t> m_anchor;
    std::optional<uint64_t> m_caret;
    size_t m_nextColour = 0;

    TimedLogLines* m_lines = nullptr;
    QComboBox* m_timeForm = nullptr;
    QCheckBox* m_hex = nullptr;
    QSpinBox* m_depth = nullptr;
    QWidget* m_searchBar = nullptr;
    QLineEdit* m_pattern = nullptr;
    QCheckBox* m_regex = nullptr;
    QCheckBox* m_matchCase = nullptr;
    QCheckBox* m_filterBox = nullptr;
    QLabel* m_count = nullptr;

    // Draws come at most this often while lines stream in.
    static constexpr int kDrawIntervalMs = 30;
    QTimer m_drawDue;
    QElapsedTimer m_drawn;
    // The search's next step, in a later turn of the event loop.
    QTimer m_searchStep;
};
