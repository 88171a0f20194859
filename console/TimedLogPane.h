#pragma once

#include <memory>

class BoardTraffic;
class TimedLog;
class TimedLogView;
class TraceWindow;

// The timed log's panes below the trace's plot: the console's own traffic under the live trace, and a
// recording's rows under its review. Each is linked to its trace: a click on the plot selects the
// clicked value's frame, a cursor moved shows its time's line, and the line the operator selects is
// marked on the trace. Saves go through the save dialog, as text or, for a .csv name, CSV.
class TimedLogPane {
public:
    explicit TimedLogPane(BoardTraffic& traffic);
    ~TimedLogPane();
    TimedLogPane(const TimedLogPane&) = delete;
    TimedLogPane& operator=(const TimedLogPane&) = delete;

    // Puts the pane of the console's traffic below the live trace's plot; the window owns it then.
    void PutUnder(TraceWindow& live);
    // The same for a review's lines, which outlive its window.
    void PutUnder(TraceWindow& review, TimedLog& lines);
    // The live pane; none until the live trace is made.
    TimedLogView* Live() const { return m_live; }

private:
    TimedLogView& Make(TimedLog& log, TraceWindow& window);
    static void Save(TimedLogView& view, bool filteredOnly);

    BoardTraffic& m_traffic;
    TimedLogView* m_live = nullptr;
};
