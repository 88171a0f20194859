/*
 * Builds the log's and the chart's context menus and ties each entry to its action. Entries that
 * keep data call DataKeeping, plan entries go through the form's Plans(), and chart entries change
 * Chart1 directly. State is not copied here: conditions and the changing caption are lambdas that
 * ask the chart, the recording or the plan when called.
 */
#include "console/ContextMenus.h"

#include "console/DataKeeping.h"
#include "console/PlanControl.h"
#include "console/TimedLogPane.h"
#include "console/TraceControl.h"
#include "console/Unit1.h"
#include "plans/PlanReader.h"
#include "platform/files/FileDialogs.h"
#include "platform/views/RangeDialog.h"

// The callbacks capture `this`, including the Ctrl+T shortcut handed to the form, so this object
// must stay at one address for as long as they can be called.
ContextMenus::ContextMenus(TForm1& form, DataKeeping& keeping) : m_form(form), m_keeping(keeping) {
    m_logMenu = std::make_unique<ContextMenu>(*form.mmResponse);
    m_logMenu->Add(
        "Save Log As…", [this] { m_keeping.SaveLogAs(); }, {}, ContextMenu::Shortcut::Save);
    m_logMenu->Add(
        "Record Replies To…", [this] { m_keeping.RecordRepliesTo(); },
        [this] { return !m_keeping.Recording().Active(); });
    m_logMenu->Add(
        "Stop Recording", [this] { m_keeping.StopRecording(); },
        [this] { return m_keeping.Recording().Active(); });
    m_logMenu->AddSeparator();
    m_logMenu->Add("Run Plan…", [this] { RunPlan(); });
    m_logMenu->Add(
        "Stop Plan", [this] { StopPlan(); }, [this] { return m_form.Plans().Running(); });
    // HasReport() turns true when a run starts, not when it ends, so a report saved during a run
    // holds the results so far.
    m_logMenu->Add(
        "Save Plan Report…", [this] { SavePlanReportAs(); }, [this] { return m_form.Plans().HasReport(); });
    m_logMenu->AddSeparator();
    // The timed log lives below the trace's plot.
    m_logMenu->Add("Open Timed Log", [this] { m_form.Trace().OpenLive(); });

    m_chartMenu = std::make_unique<ContextMenu>(*form.Chart1);
    m_chartMenu->Add("Save Image As…", [this] { m_keeping.SaveImageAs(); });
    m_chartMenu->Add("Copy Values", [this] { m_keeping.CopyValues(); });
    m_chartMenu->Add("Export Values As…", [this] { m_keeping.ExportValuesAs(); });
    m_chartMenu->AddSeparator();
    // The caption names what a click will do, not the present state: a held chart offers "Run".
    m_chartMenu->AddChanging([this] { return m_form.Chart1->Held() ? "Run" : "Hold"; },
                             [this] { HoldOrRun(); });
    m_chartMenu->Add(
        "Reset Zoom", [this] { ResetZoom(); }, [this] { return m_form.Chart1->Zoomed(); });
    m_chartMenu->Add("Vertical Range…", [this] { VerticalRange(); });
    m_chartMenu->Add(
        "Automatic Range", [this] { AutomaticRange(); },
        [this] { return m_form.Chart1->FixedRange().has_value(); });
    m_chartMenu->AddSeparator();
    m_chartMenu->Add("Open Trace", [this] { m_form.Trace().OpenLive(); });
    form.AddShortcut("Ctrl+T", [this] { m_form.Trace().OpenLive(); });
}

void ContextMenus::HoldOrRun() {
    m_form.Chart1->SetHeld(!m_form.Chart1->Held());
}

void ContextMenus::ResetZoom() {
    m_form.Chart1->ResetZoom();
}

void ContextMenus::VerticalRange() {
    TChart& chart = *m_form.Chart1;
    // A cancelled dialog gives no choice, and the chart keeps its range.
    const auto choice = AskVerticalRange(chart.FixedRange(), chart.AutomaticRange());
    if (!choice) return;
    // An empty optional means automatic scaling, the same state AutomaticRange() sets. Without the
    // explicit optional the two arms would have no common type.
    chart.SetFixedRange(choice->automatic ? std::nullopt : std::optional<ValueRange>(choice->range));
}

void ContextMenus::AutomaticRange() {
    m_form.Chart1->SetFixedRange(std::nullopt);
}

// Only a PlanError is reworded here. Other failures, such as an unreadable file or no open port,
// pass to the caller as they are. The file is read before a running plan is stopped, so a refused
// plan leaves that one running.
void ContextMenus::RunPlan() {
    const auto path =
        FileDialogs::AskOpenFileName("Run Plan", {{"Exercise plan", "plan"}, {"Text file", "txt"}});
    if (!path) return;
    try {
        m_form.Plans().Run(*path);
    } catch (const PlanError& error) {
        // Refused whole, with where and why; nothing was sent.
        throw Exception(std::string("The plan was not run.\n") + error.what());
    }
}

void ContextMenus::StopPlan() {
    m_form.Plans().Stop();
}

void ContextMenus::SavePlanReportAs() {
    const auto path = FileDialogs::AskSaveFileName("Save Plan Report As", {{"JUnit XML report", "xml"}});
    if (path) m_form.Plans().SaveReport(*path);
}
