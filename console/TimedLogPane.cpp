/*
 * Builds a log pane under a trace window and ties their selections together: a cursor placed on
 * the plot selects a line, and a selected line sets the trace's marked time. Make does the wiring
 * both kinds of pane share; the live pane is also told of added traffic.
 */
#include "console/TimedLogPane.h"

#include <cmath>

#include "console/BoardTraffic.h"
#include "platform/files/FileDialogs.h"
#include "platform/files/Files.h"
#include "platform/views/TimedLogView.h"
#include "platform/views/TraceWindow.h"

TimedLogPane::TimedLogPane(BoardTraffic& traffic) : m_traffic(traffic) {}

TimedLogPane::~TimedLogPane() {
    // The callback refers to the live view, while the traffic is only borrowed here and may go on
    // adding lines.
    m_traffic.OnAdded = nullptr;
}

TimedLogView& TimedLogPane::Make(TimedLog& log, TraceWindow& window) {
    auto* view = new TimedLogView(log);
    window.SetLowerPane(view);
    view->OnSave = [view](bool filteredOnly) { Save(*view, filteredOnly); };
    TraceView& trace = window.View();
    // A value of the trace is known by its millisecond and its place among that millisecond's values,
    // as its frame is in the log; a time alone shows the first line at or after it.
    trace.OnCursorPlaced = [view, &trace](double unixMs, std::optional<uint64_t> value) {
        const TraceHistory* history = trace.History();
        if (value && history && *value >= history->First() && *value < history->End()) {
            const int64_t at = history->Time(*value);
            // If values 40, 41 and 42 share a millisecond, value 42 is looked up as place 2 within
            // it.
            if (view->SelectValue(at, *value - history->LowerBound(at))) return;
        }
        // Rounded up, so a cursor at 1000.2 looks from 1001 on.
        view->SelectTime(static_cast<int64_t>(std::ceil(unixMs)));
    };
    view->OnLineSelected = [&trace](uint64_t, int64_t unixMs) { trace.SetMarkedTime(unixMs); };
    return *view;
}

void TimedLogPane::PutUnder(TraceWindow& live) {
    TimedLogView& view = Make(m_traffic.Log(), live);
    m_live = &view;
    m_traffic.OnAdded = [&view] { view.Changed(); };
}

void TimedLogPane::PutUnder(TraceWindow& review, TimedLog& lines) {
    Make(lines, review);
}

void TimedLogPane::Save(TimedLogView& view, bool filteredOnly) {
    const auto path =
        FileDialogs::AskSaveFileName(filteredOnly ? "Save Filtered Lines As" : "Save Timed Log As",
                                     {{"Text file", "txt"}, {"CSV file", "csv"}});
    if (!path) return;
    // The length is tested first, since size() - 4 would wrap round for a shorter name.
    const bool csv = path->size() >= 4 && path->compare(path->size() - 4, 4, ".csv") == 0;
    Files::WriteAtomically(*path, view.SaveText(filteredOnly, csv));
}
