#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plans/Plan.h"
#include "plans/PlanReport.h"
#include "plans/ReplyPattern.h"

// An action that did not do what its step asks (a write the board took only part of): its case fails
// with this reason, at the time it gave up (a write waits out its time-out first).
class PlanActionFailed : public std::runtime_error {
public:
    PlanActionFailed(const std::string& reason, std::chrono::steady_clock::time_point at)
        : std::runtime_error(reason), m_at(at) {}
    std::chrono::steady_clock::time_point At() const { return m_at; }

private:
    std::chrono::steady_clock::time_point m_at;
};

// What a plan does to the window: the same as the operator's controls.
class PlanActions {
public:
    virtual ~PlanActions() = default;
    // False when the window has no button with that caption.
    virtual bool Press(const std::string& caption) = 0;
    virtual void Servo(int position) = 0;
    virtual void Pwm(int position) = 0;
    virtual void RepeatOn(int intervalMs) = 0;
    virtual void RepeatOff() = 0;
};

// A plan's run as a state machine that the caller drives; it keeps no clock of its own, so every time
// it sees is one it was given (the frames' arrival times and the `now` of each call, all of one
// steady clock).
//
// Actions are taken only in Start and Advance, never in OnFrame or the board calls, so that the receive
// path never writes to the line; those calls may make something due at once, so the caller asks
// NextDeadline again after each of them. An expect is judged by the arrival times of the frames: a frame
// that arrived within the window counts even when it is handed over after the window's end, provided it
// is handed over before the Advance that closes the window (so the caller reads the line first while
// ExpectRunning()).
//
// An action that throws PlanActionFailed fails its case with the reason. One that throws anything else
// (a write to a port that is gone) has its step done; the error reaches the caller of Start or Advance,
// and the run goes on at the next Advance.
//
// Steps that take no time run back to back, but at most kStepsPerAdvance of them in one call, and an
// action ends the call: each write may wait for a board that does not read, so the caller's loop gets
// its turn (a stop, the board's replies) between any two, and a loop of presses cannot hold it up.
//
// A case that fails leaves its remaining steps; if it had switched AutoRepeat on, the next Advance
// switches it off first, so that the next case starts without it. A board lost during a case fails that
// case; the next case waits up to kBoardWait for the board and fails if it does not come back, and the
// cases after it then fail at once ("board lost"), so that a run without its board ends.
class PlanRunner {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kBoardWait{10};
    static constexpr int kStepsPerAdvance = 64;
    static constexpr size_t kShownFrames = 5;
    static constexpr size_t kPatternBudget = 1024 * 1024;

    PlanRunner(Plan plan, PlanActions& actions);

    // Starts the first case and runs what is due, as Advance does.
    void Start(Clock::time_point now);
    // Every reply frame, in the order they came, with the number it carries when it is a value frame
    // whose number can be trusted.
    void OnFrame(std::string_view frame, Clock::time_point arrival, std::optional<int32_t> value);
    void OnBoardLost(Clock::time_point now);
    void OnBoardBack(Clock::time_point now);
    // Runs what is due at `now`. Call it at NextDeadline().
    void Advance(Clock::time_point now);
    // When Advance must next run; a time already past means at once. None once finished.
    std::optional<Clock::time_point> NextDeadline() const;
    // Ends the run at once: no action after this. A running case is reported as failed ("stopped").
    void Stop();
    // The same, with the time of the stop for the running case's time; Stop() takes the last time given.
    // `why` ends the running case's message ("line 12: timed out").
    void Stop(Clock::time_point now, std::string_view why = "stopped");
    bool Finished() const;
    // An expect is waiting for frames.
    bool ExpectRunning() const;
    // Where the run is: "plan.txt · case "outputs" · line 12: expect ...".
    std::string Where() const;
    const PlanReport& Report() const { return m_report; }

    // Told of each case as it ends, from whichever call ended it (Stop included).
    std::function<void(const CaseResult&)> onCaseEnded;

private:
    enum class State { Ready, Between, Running, WaitingForBoard, Finished };
    struct OpenLoop {
        size_t loop;
        int left;
    };
    struct SeenFrame {
        std::string text;
        Clock::time_point arrival;
        std::optional<int32_t> value;
    };

    void Run(Clock::time_point now, bool mayAct);
    void RunSteps(Clock::time_point now, bool mayAct);
    void SwitchRepeatOffIfDue();
    bool RunStep(Clock::time_point now, bool mayAct);
    void BeginCase(Clock::time_point at);
    void EnterStep();
    void NextStep(Clock::time_point at);
    void EndCase(Clock::time_point at, bool passed, std::string message = {}, std::string came = {},
                 std::string arrived = {});
    // Why the action could not be taken, or empty; `failedAt` is when, if later than it was.
    std::string Act(const PlanStep& step, Clock::time_point& failedAt);
    std::string ActOn(const PlanStep& step);
    void Judge(const SeenFrame& frame);
    const PlanStep* Step() const;
    int StepLine() const;
    std::string CaseName() const;
    std::string Came(const std::string& first) const;
    // What an expect that ran out got instead, in a few words.
    std::string Arrived(const PlanStep& step) const;

    Plan m_plan;
    PlanActions& m_actions;
    State m_state = State::Ready;
    // The running case, or while Between the next one.
    size_t m_case = 0;
    size_t m_step = 0;
    std::vector<OpenLoop> m_loops;
    Clock::time_point m_runStart{};
    Clock::time_point m_caseStart{};
    // When the step in hand started: a wait or an expect's window runs from here.
    Clock::time_point m_stepStart{};
    Clock::time_point m_boardWaitEnd{};
    // The latest time the run was given.
    Clock::time_point m_lastNow{};
    bool m_boardPresent = true;
    bool m_boardGivenUp = false;
    bool m_repeatOn = false;
    bool m_repeatOffDue = false;
    // The running expect's pattern, from m_patterns: each pattern is built once per case however
    // often a loop comes back to it, within a budget of memory.
    const ReplyPattern* m_pattern = nullptr;
    std::unordered_map<size_t, ReplyPattern> m_patterns;
    size_t m_patternBytes = 0;
    int m_values = 0;
    // The case's last frames, a ring; m_seen counts all the case's frames.
    std::array<SeenFrame, kShownFrames> m_recent;
    size_t m_seen = 0;
    PlanReport m_report;
};
