#pragma once

#include <memory>

#include "platform/views/ContextMenu.h"

class DataKeeping;
class TForm1;

// The log's and the chart's context menus: what the operator keeps (saves, the recording), the chart
// as an instrument (hold and run, zoom, the vertical range) and the exercise plans.
class ContextMenus {
public:
    ContextMenus(TForm1& form, DataKeeping& keeping);

    // The chart as an instrument.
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
    DataKeeping& m_keeping;
    std::unique_ptr<ContextMenu> m_logMenu;
    std::unique_ptr<ContextMenu> m_chartMenu;
};
