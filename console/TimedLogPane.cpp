#include "console/TimedLogPane.h"

#include "console/BoardTraffic.h"
#include "platform/files/FileDialogs.h"
#include "platform/files/Files.h"
#include "platform/views/TimedLogView.h"

TimedLogPane::TimedLogPane(BoardTraffic& traffic) : m_traffic(traffic) {}

TimedLogPane::~TimedLogPane() {
    m_traffic.OnAdded = nullptr;
}

void TimedLogPane::Make() {
    if (m_view) return;
    m_view = std::make_unique<TimedLogView>(m_traffic.Log());
    m_view->OnSave = [this](bool filteredOnly) { Save(filteredOnly); };
    m_traffic.OnAdded = [view = m_view.get()] { view->Changed(); };
}

void TimedLogPane::Open() {
    Make();
    m_view->ShowWindow("Timed Log");
}

void TimedLogPane::Save(bool filteredOnly) {
    const auto path =
        FileDialogs::AskSaveFileName(filteredOnly ? "Save Filtered Lines As" : "Save Timed Log As",
                                     {{"Text file", "txt"}, {"CSV file", "csv"}});
    if (!path) return;
    const bool csv = path->size() >= 4 && path->compare(path->size() - 4, 4, ".csv") == 0;
    Files::WriteAtomically(*path, m_view->SaveText(filteredOnly, csv));
}
