#pragma once

#include <memory>
#include <string>

#include "console/ReplyRecording.h"
#include "platform/views/ContextMenu.h"

class TForm1;

// What the operator can keep of a run: the log, the chart's picture and values, and a recording of the
// replies. Reached through context menus, Ctrl+S on the log and --record; the designed window itself
// is left as it is.
class DataKeeping {
public:
    explicit DataKeeping(TForm1& form);
    ~DataKeeping();

    ReplyRecording& Recording() { return m_recording; }
    // --record FILE [--append]: an existing file is refused unless appending. Throws EInOutError.
    void StartRecording(const std::string& path, bool append);

    void SaveLogAs();
    void RecordRepliesTo();
    void StopRecording();
    void SaveImageAs();
    void CopyValues();
    void ExportValuesAs();
    // The chart as an instrument: hold and run, zoom, the vertical range.
    void HoldOrRun();
    void ResetZoom();
    void VerticalRange();
    void AutomaticRange();
    // Exercise plans, from the log's menu.
    void RunPlan();
    void StopPlan();
    void SavePlanReportAs();

private:
    TForm1& m_form;
    ReplyRecording m_recording;
    std::unique_ptr<ContextMenu> m_logMenu;
    std::unique_ptr<ContextMenu> m_chartMenu;
};
