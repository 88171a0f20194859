#pragma once

#include <memory>

class BoardTraffic;
class TimedLogView;

// The timed log's pane, made when it is first opened: as a window of its own from the log's menu. It
// saves what the operator asks for through the save dialog, as text or, for a .csv name, CSV.
class TimedLogPane {
public:
    explicit TimedLogPane(BoardTraffic& traffic);
    ~TimedLogPane();
    TimedLogPane(const TimedLogPane&) = delete;
    TimedLogPane& operator=(const TimedLogPane&) = delete;

    void Open();
    // None until opened.
    TimedLogView* View() const { return m_view.get(); }

private:
    void Make();
    void Save(bool filteredOnly);

    BoardTraffic& m_traffic;
    std::unique_ptr<TimedLogView> m_view;
};
