#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plans/PlanRunner.h"
#include "platform/eventloop/WakeGrid.h"

class TForm1;

// Runs an exercise plan in the window: its steps work the real controls, so they send exactly what the
// operator's would; every reply frame, with the time it was read, and the board's loss and return go to
// the run. While a plan runs the window's title tells where it is; once it ends, how it went.
class PlanControl : public PlanActions {
public:
    explicit PlanControl(TForm1& form);
    ~PlanControl() override;
    PlanControl(const PlanControl&) = delete;
    PlanControl& operator=(const PlanControl&) = delete;

    // The window passes on the follower's news of the board.
    void BoardLost();
    void BoardBack();

    // Reads and checks the whole plan. Throws EInOutError when the file cannot be read, PlanError when
    // the plan is refused.
    static Plan Read(const std::string& path);
    // Reads and checks the whole plan, then starts it; a plan already running is stopped first. Throws
    // as Read, and Exception when no port is open or being waited for; nothing is sent then.
    void Run(const std::string& path);
    // A plan read already.
    void Run(Plan plan);
    // At once: nothing the plan would send is sent after this, and AutoRepeat, if the plan switched it
    // on, is off. A running case fails with "line N: " and `why`.
    void Stop(std::string_view why = "stopped");
    bool Running() const { return m_runner && !m_runner->Finished(); }
    // A run has been started since the window opened; its report so far.
    bool HasReport() const { return m_runner != nullptr; }
    const PlanReport& Report() const { return m_runner->Report(); }
    // The report as JUnit XML, written whole or not at all. Throws EInOutError.
    void SaveReport(const std::string& path) const;
    // For the title: where a running plan is, or how the last one went; empty before any.
    std::string StateText() const;

    // Every reply frame, as the log gets it, with its value when it is a value frame.
    void Frame(const char* text, size_t length, const std::optional<int32_t>& value) {
        if (Running()) TakeFrame(text, length, value);
    }

    // Told of each case as it ends, and once when the plan has ended (finished or stopped).
    std::function<void(const CaseResult&)> OnCaseEnded;
    std::function<void()> OnFinished;

    // PlanActions: the controls, as the operator works them.
    bool Press(const std::string& caption) override;
    void Servo(int position) override;
    void Pwm(int position) override;
    void RepeatOn(int intervalMs) override;
    void RepeatOff() override;

private:
    using Clock = PlanRunner::Clock;

    void TakeFrame(const char* text, size_t length, const std::optional<int32_t>& value);
    void Due();
    // After every call into the run: the next wake, how the port is read, the title, the end.
    void Follow();
    void Finish();
    // Runs a control's handler with its error, if any, kept instead of shown: a plan never opens a box.
    // A write the board took only part of throws PlanActionFailed instead: it fails the step.
    template <class F>
    void Act(F&& action, bool writes = true);
    void SetRepeat(bool on);

    TForm1& m_form;
    std::unique_ptr<PlanRunner> m_runner;
    std::string m_fileName;
    // The plan switched AutoRepeat on and has not switched it off.
    bool m_repeatByPlan = false;
    bool m_finishedReported = false;
    // The last error a control's handler met while the board was there, for the title.
    std::string m_actionError;
    std::string m_shown;
    // The deadline the wake was set for.
    std::optional<Clock::time_point> m_scheduled;
    WakeGrid::Wake m_due{WakeGrid::Order::Reads, [this] { Due(); }};
};
