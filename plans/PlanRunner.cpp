/*
 * Plays a plan against PlanActions on the times its caller hands in; it reads no clock of its own.
 * Start and Advance go through Run, RunSteps and RunStep, which may act, while OnFrame first
 * settles what was due before the frame arrived and then lets Judge hold it against the current
 * expect. EndCase records a result and leaves the state Between, from which the next BeginCase
 * starts. m_stepStart ties this together: each step is timed from it, and finishing a step moves
 * it on. A repeat left on by a failed case is a debt in m_repeatOffDue, paid when acting is
 * allowed.
 */
#include "plans/PlanRunner.h"

#include <algorithm>
#include <utility>

#include "plans/Joined.h"
#include "plans/ShortText.h"
#include "plans/ShownFrame.h"

namespace {
std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The steps that wait for frames: they end early through Judge, or at their window's end through
// RunStep.
bool IsExpect(const PlanStep& step) {
    return step.kind == PlanStep::Kind::ExpectReply || step.kind == PlanStep::Kind::ExpectValues;
}

// "300 ms", "2 s".
std::string Span(std::chrono::milliseconds duration) {
    const long long ms = duration.count();
    // Whole seconds from 1000 ms up read as seconds, the rest as milliseconds: 2000 gives "2 s",
    // 1500 gives "1500 ms".
    return ms >= 1000 && ms % 1000 == 0 ? Joined(ms / 1000, " s") : Joined(ms, " ms");
}

// A frame as the log shows it, cut short for a line that says more: frames run to 999 characters.
std::string ShortFrame(std::string_view frame) {
    // Counts the bytes of the frame itself, before ShownFrame turns them into what the log shows.
    // The length added to a cut frame is that of the whole.
    constexpr size_t kShown = 80;
    if (frame.size() <= kShown) return ShownFrame(frame);
    return Joined(ShownFrame(frame.substr(0, kShown)), "… (", frame.size(), " characters)");
}

// The steps that call PlanActions. RunSteps hands control back after one of these.
bool IsAction(const PlanStep& step) {
    switch (step.kind) {
        case PlanStep::Kind::Press:
        case PlanStep::Kind::Servo:
        case PlanStep::Kind::Pwm:
        case PlanStep::Kind::RepeatOn:
        case PlanStep::Kind::RepeatOff:
            return true;
        default:
            return false;
    }
}
}  // namespace

PlanRunner::PlanRunner(Plan plan, PlanActions& actions) : m_plan(std::move(plan)), m_actions(actions) {
    m_report.name = m_plan.name;
    m_report.fileName = m_plan.fileName;
}

void PlanRunner::Start(Clock::time_point now) {
    // A second Start is ignored, so a run under way keeps its times and its place.
    if (m_state != State::Ready) return;
    // Between takes m_stepStart as the start of the coming case, so the first case begins exactly
    // with the run.
    m_runStart = m_lastNow = m_stepStart = now;
    m_state = State::Between;
    Run(now, true);
}

void PlanRunner::Advance(Clock::time_point now) {
    Run(now, true);
}

void PlanRunner::OnFrame(std::string_view frame, Clock::time_point arrival, std::optional<int32_t> value) {
    // Steps due before the frame came are judged first, without acting: their actions were not sent
    // when the frame arrived, so it cannot answer them.
    Run(arrival, false);
    // The steps settled above may have ended the run or left it waiting for the board; the frame
    // then belongs to no running case.
    if (m_state != State::Running) return;
    // m_seen counts all the case's frames, and the slot is that count modulo kShownFrames: a new
    // frame overwrites the oldest once the ring is full.
    SeenFrame& seen = m_recent[m_seen++ % kShownFrames];
    seen.text.assign(frame.data(), frame.size());
    seen.arrival = arrival;
    seen.value = value;
    Judge(seen);
}

void PlanRunner::OnBoardLost(Clock::time_point now) {
    // Set before Run: if the steps due by now end the case, the next one then waits for the board
    // instead of starting and failing at once.
    m_boardPresent = false;
    Run(now, false);
    if (m_state == State::Running)
        EndCase(std::max(now, m_stepStart), false, Joined("line ", StepLine(), ": board lost"), Came(""));
}

void PlanRunner::OnBoardBack(Clock::time_point now) {
    m_boardPresent = true;
    m_lastNow = std::max(m_lastNow, now);
    // The loss has already failed the case that was running then, so what can resume is a case
    // that was waiting to start. Its m_caseStart stays, so the wait counts in its time.
    if (m_state != State::WaitingForBoard) return;
    m_state = State::Running;
    m_stepStart = std::max(now, m_stepStart);
    EnterStep();
}

void PlanRunner::Stop() {
    Stop(m_lastNow);
}

// Ends the run from any state. A case running or waiting for the board is recorded as failed with
// `why`; cases not yet begun get no result. A second call records nothing, as the state is
// Finished by then.
void PlanRunner::Stop(Clock::time_point now, std::string_view why) {
    m_lastNow = std::max(m_lastNow, now);
    const bool caseRunning = m_state == State::Running || m_state == State::WaitingForBoard;
    // Read before the state changes: StepLine looks at m_state and would otherwise give the case's
    // line instead of the step's.
    const int line = caseRunning ? StepLine() : 0;
    m_state = State::Finished;
    // Drops a pending switch-off, so that Finished() is true at once and no action is called after
    // a stop.
    m_repeatOffDue = false;
    if (!caseRunning) return;
    // The step may have started later than the time given, so the later of the two keeps the
    // case's time from turning negative.
    const Clock::time_point at = std::max(m_lastNow, m_stepStart);
    m_report.time = at - m_runStart;
    m_report.cases.push_back(CaseResult{CaseName(),
                                        m_plan.cases[m_case].line,
                                        at - m_caseStart,
                                        false,
                                        Joined("line ", line, ": ", why),
                                        Came(""),
                                        {}});
    if (onCaseEnded) onCaseEnded(m_report.cases.back());
}

bool PlanRunner::Finished() const {
    // A run whose last case failed with the repeat on is not over until the switch-off is sent, so
    // the caller has to go on calling Advance.
    return m_state == State::Finished && !m_repeatOffDue;
}

bool PlanRunner::ExpectRunning() const {
    // Step() indexes the current case, and after the last one there is none, so the state is
    // checked first.
    const PlanStep* step = m_state == State::Running ? Step() : nullptr;
    return step && IsExpect(*step);
}

std::optional<PlanRunner::Clock::time_point> PlanRunner::NextDeadline() const {
    // Owed as soon as possible: the time last seen has already come, so a caller that waits for
    // the deadline calls Advance at once.
    if (m_repeatOffDue) return m_lastNow;
    switch (m_state) {
        case State::Ready:
        case State::Finished:
            return std::nullopt;
        case State::Between:
            return m_stepStart;
        case State::WaitingForBoard:
            return m_boardWaitEnd;
        case State::Running:
            break;
    }
    const PlanStep* step = Step();
    if (step && (step->kind == PlanStep::Kind::Wait || IsExpect(*step))) return m_stepStart + step->duration;
    // An action, a loop mark or the end of the case is due as soon as it is reached.
    return m_stepStart;
}

std::string PlanRunner::Where() const {
    std::string where = BaseName(m_plan.fileName);
    switch (m_state) {
        case State::Ready:
        case State::Between:
            return where;
        case State::Finished:
            return where + " · finished";
        case State::WaitingForBoard:
            return Joined(where, " · case \"", CaseName(), "\" · waiting for the board");
        case State::Running:
            break;
    }
    where += Joined(" · case \"", CaseName(), "\"");
    if (const PlanStep* step = Step()) where += Joined(" · line ", step->line, ": ", ShortText(step->source));
    return where;
}

void PlanRunner::Run(Clock::time_point now, bool mayAct) {
    // Never moves back, although a frame's arrival may be older than the last Advance.
    m_lastNow = std::max(m_lastNow, now);
    if (mayAct) SwitchRepeatOffIfDue();
    RunSteps(now, mayAct);
    // When the last case fails within RunSteps, no further step would send the switch-off, so it
    // is sent here in the same call.
    if (mayAct && m_state == State::Finished) SwitchRepeatOffIfDue();
}

void PlanRunner::SwitchRepeatOffIfDue() {
    if (!m_repeatOffDue) return;
    // Cleared before the call, so that one debt gives one RepeatOff even if the call leads back
    // into the runner.
    m_repeatOffDue = false;
    m_repeatOn = false;
    m_actions.RepeatOff();
}

void PlanRunner::RunSteps(Clock::time_point now, bool mayAct) {
    // The budget bounds the work of one call: a loop of a million waits of 0 ms would otherwise
    // hold the caller. What is left goes on with the next call, since the place is kept in the
    // members.
    for (int budget = kStepsPerAdvance; budget > 0; --budget) {
        switch (m_state) {
            case State::Ready:
            case State::Finished:
                return;
            case State::Between:
                if (m_case == m_plan.cases.size()) {
                    m_state = State::Finished;
                    return;
                }
                // A case starts when the one before it ended, not at `now`, so a late call leaves
                // no gap between them.
                BeginCase(m_stepStart);
                break;
            case State::WaitingForBoard:
                if (now < m_boardWaitEnd) return;
                m_boardGivenUp = true;
                // The case ends when the wait ran out, however late this call is. With
                // m_boardGivenUp set, the cases after it fail at once instead of waiting their
                // full time each.
                EndCase(m_boardWaitEnd, false,
                        Joined("line ", m_plan.cases[m_case].line, ": board not back within ",
                               kBoardWait.count(), " s"));
                break;
            case State::Running: {
                const PlanStep* step = Step();
                const bool action = step && IsAction(*step);
                if (!RunStep(now, mayAct)) return;
                // One action per call at most: two presses in a row take two calls, each timed by
                // its own `now`.
                if (action) return;
                break;
            }
        }
    }
}

// One step, if it is due and may run; whether it did.
bool PlanRunner::RunStep(Clock::time_point now, bool mayAct) {
    const PlanStep* step = Step();
    if (!step) {
        // Past the last step without a failure, the case has passed, at the moment its last step
        // ended.
        EndCase(m_stepStart, true);
        return true;
    }
    switch (step->kind) {
        case PlanStep::Kind::Press:
        case PlanStep::Kind::Servo:
        case PlanStep::Kind::Pwm:
        case PlanStep::Kind::RepeatOn:
        case PlanStep::Kind::RepeatOff: {
            // Without leave to act, the step stays current and is tried again by the next Advance.
            if (!mayAct || now < m_stepStart) return false;
            SwitchRepeatOffIfDue();
            // The step is done when the action is: what follows is timed from now.
            NextStep(now);
            // NextStep has already moved on, so the message uses `step`, which still points at the
            // action. Act moves failedAt later when the failure happened after `now`.
            Clock::time_point failedAt = now;
            if (std::string why = Act(*step, failedAt); !why.empty())
                EndCase(failedAt, false,
                        Joined("line ", step->line, ": ", ShortText(step->source), ": ", why), Came(""));
            return true;
        }
        case PlanStep::Kind::Wait:
            if (now < m_stepStart + step->duration) return false;
            // Timed from the planned end, not from `now`, so lateness does not add up: of two
            // waits of 100 ms begun at 0, the first noticed at 107, the second still ends at 200.
            NextStep(m_stepStart + step->duration);
            return true;
        case PlanStep::Kind::ExpectReply:
        case PlanStep::Kind::ExpectValues: {
            // The case fails at the window's end, not at `now`, so a late call does not lengthen
            // it.
            const Clock::time_point end = m_stepStart + step->duration;
            // A frame that arrived at the window's very end still counts; Advance comes after the line
            // was read, so by then there is none left to wait for.
            if (mayAct ? now < end : now <= end) return false;
            std::string first;
            if (step->kind == PlanStep::Kind::ExpectValues)
                first = Joined(m_values, " of ", step->number, " values came\n");
            EndCase(end, false, Joined("line ", step->line, ": ", ShortText(step->source)), Came(first),
                    Arrived(*step));
            return true;
        }
        case PlanStep::Kind::Loop:
            m_loops.push_back(OpenLoop{m_step, step->number});
            // Loop marks take no time: the first step inside starts when the step before the loop
            // ended.
            NextStep(m_stepStart);
            return true;
        case PlanStep::Kind::End:
            // `left` counts passes still to finish, this one included. With a count of 3 it goes
            // to 2 and 1, jumping back each time, then to 0 and on: three passes. The jump lands
            // after the Loop step, since running that again would push another entry.
            if (--m_loops.back().left > 0) {
                m_step = step->partner + 1;
                EnterStep();
            } else {
                m_loops.pop_back();
                NextStep(m_stepStart);
            }
            return true;
    }
    return false;
}

// Gives the reason for a failure, or an empty string. PlanActionFailed becomes a reason here, with
// its own time; other exceptions pass through to the caller.
std::string PlanRunner::Act(const PlanStep& step, Clock::time_point& failedAt) {
    try {
        return ActOn(step);
    } catch (const PlanActionFailed& failure) {
        failedAt = std::max(failedAt, failure.At());
        // Carried along so that a Stop without a time does not fall before the failure.
        m_lastNow = std::max(m_lastNow, failedAt);
        return failure.what();
    }
}

std::string PlanRunner::ActOn(const PlanStep& step) {
    switch (step.kind) {
        case PlanStep::Kind::Press:
            if (!m_actions.Press(step.text)) return "the window has no such button";
            break;
        case PlanStep::Kind::Servo:
            m_actions.Servo(step.number);
            break;
        case PlanStep::Kind::Pwm:
            m_actions.Pwm(step.number);
            break;
        case PlanStep::Kind::RepeatOn:
            // Set before the call: if RepeatOn throws, the failed case still owes a switch-off.
            m_repeatOn = true;
            m_actions.RepeatOn(step.number);
            break;
        case PlanStep::Kind::RepeatOff:
            m_repeatOn = false;
            m_actions.RepeatOff();
            break;
        default:
            break;
    }
    return {};
}

void PlanRunner::BeginCase(Clock::time_point at) {
    // The place, the loops, the frames and the patterns belong to one case. m_patterns is keyed by
    // step index, so an entry left over would be matched against another case's step. m_repeatOn
    // is not reset: a repeat left on by a passed case runs on into the next.
    m_step = 0;
    m_loops.clear();
    m_seen = 0;
    m_pattern = nullptr;
    m_patterns.clear();
    m_patternBytes = 0;
    m_caseStart = m_stepStart = at;
    // Tested before m_boardPresent: once the board was given up, the remaining cases each fail at
    // their start, taking no time.
    if (m_boardGivenUp) {
        m_state = State::Running;
        EndCase(at, false, Joined("line ", m_plan.cases[m_case].line, ": board lost"));
        return;
    }
    if (!m_boardPresent) {
        m_state = State::WaitingForBoard;
        m_boardWaitEnd = at + kBoardWait;
        return;
    }
    m_state = State::Running;
    EnterStep();
}

void PlanRunner::EnterStep() {
    const PlanStep* step = Step();
    // Both belong to the step being left; a loop that returns to an expect starts counting from 0
    // again.
    m_values = 0;
    m_pattern = nullptr;
    if (!step || step->kind != PlanStep::Kind::ExpectReply) return;
    // Built patterns are kept by step index, so a loop of a thousand passes builds each of its
    // patterns once as long as they fit.
    auto built = m_patterns.find(m_step);
    if (built == m_patterns.end()) {
        ReplyPattern pattern(step->text);
        // Measured before the pattern is moved into the map. One larger than the whole budget is
        // still kept, alone, because the map is emptied and then takes it.
        const size_t bytes = pattern.Footprint();
        // A case with more patterns than fit builds the later ones again when a loop returns to them.
        if (m_patternBytes + bytes > kPatternBudget) {
            m_patterns.clear();
            m_patternBytes = 0;
        }
        built = m_patterns.emplace(m_step, std::move(pattern)).first;
        m_patternBytes += bytes;
    }
    m_pattern = &built->second;
}

// `at` ends this step and starts the next. Stepping past the last one is allowed: Step() then
// gives null and RunStep ends the case.
void PlanRunner::NextStep(Clock::time_point at) {
    m_stepStart = at;
    ++m_step;
    EnterStep();
}

void PlanRunner::EndCase(Clock::time_point at, bool passed, std::string message, std::string came,
                         std::string arrived) {
    const PlanCase& planCase = m_plan.cases[m_case];
    m_report.cases.push_back(CaseResult{CaseName(), planCase.line, at - m_caseStart, passed,
                                        std::move(message), std::move(came), std::move(arrived)});
    m_report.time = at - m_runStart;
    // Noted rather than sent, since a case can also fail in a call that may not act, such as
    // OnFrame.
    if (!passed && m_repeatOn) m_repeatOffDue = true;
    m_state = State::Between;
    m_stepStart = at;
    ++m_case;
    m_pattern = nullptr;
    // Called last, when the runner already stands between cases. The reference is into a vector
    // and is good until the next result is added.
    if (onCaseEnded) onCaseEnded(m_report.cases.back());
}

void PlanRunner::Judge(const SeenFrame& frame) {
    const PlanStep* step = Step();
    // A frame from before the step began stays in m_recent for the report but cannot answer the
    // step.
    if (!step || !IsExpect(*step) || frame.arrival < m_stepStart) return;
    if (step->kind == PlanStep::Kind::ExpectReply) {
        // The next step is timed from the frame's arrival, not from when it was handed in. A frame
        // that does not match is no failure; the window decides.
        if (m_pattern->Matches(frame.text)) NextStep(frame.arrival);
        return;
    }
    // Other frames are passed over, neither counted nor failed.
    if (frame.text.size() < 3 || frame.text[1] != '!') return;
    const std::optional<int32_t>& value = frame.value;
    // One bad value fails the case at once. With the band 10..20 and two good values of five, a 25
    // gives "value 25 outside 10..20 (value 3 of 5)".
    if (!value || *value < step->low || *value > step->high) {
        const std::string what = value ? Joined("value ", *value) : "a value frame without a number";
        EndCase(frame.arrival, false, Joined("line ", step->line, ": ", ShortText(step->source)),
                Came(Joined(what, " outside ", step->low, "..", step->high, " (value ", m_values + 1, " of ",
                            step->number, ")\n")),
                value ? what : ShortFrame(frame.text));
        return;
    }
    // The last value ends the step without waiting for the window; NextStep resets m_values
    // through EnterStep.
    if (++m_values == step->number) NextStep(frame.arrival);
}

// Needs m_case to name a case, which does not hold after the last one; callers make sure of the
// state first. Null means that the case's steps are used up.
const PlanStep* PlanRunner::Step() const {
    const std::vector<PlanStep>& steps = m_plan.cases[m_case].steps;
    return m_step < steps.size() ? &steps[m_step] : nullptr;
}

// A name of megabytes travels into every line, title and report as its start and length.
std::string PlanRunner::CaseName() const {
    return ShortText(m_plan.cases[m_case].name);
}

int PlanRunner::StepLine() const {
    const PlanStep* step = m_state == State::Running ? Step() : nullptr;
    return step ? step->line : m_plan.cases[m_case].line;
}

// `first`, then the case's last frames with their times from the step's start.
std::string PlanRunner::Came(const std::string& first) const {
    std::string came = first;
    const size_t shown = std::min(m_seen, kShownFrames);
    if (shown == 0) return came + "nothing came";
    // The newest frame is older than the step, so all those listed are; they are still shown, with
    // negative times.
    if (m_recent[(m_seen - 1) % kShownFrames].arrival < m_stepStart)
        came += "nothing came since the step began\n";
    if (m_seen > shown) came += Joined("last ", shown, " of ", m_seen, " frames:\n");
    // From the oldest frame kept to the newest: k is the frame's number within the case, and
    // modulo kShownFrames its slot.
    for (size_t k = m_seen - shown; k < m_seen; ++k) {
        const SeenFrame& frame = m_recent[k % kShownFrames];
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(frame.arrival - m_stepStart).count();
        // The cast cuts towards zero, so a frame less than 1 ms before the step began shows as "+0
        // ms".
        came += Joined(ms >= 0 ? "+" : "", ms, " ms ", ShownFrame(frame.text));
        if (k + 1 < m_seen) came += '\n';
    }
    return came;
}

std::string PlanRunner::Arrived(const PlanStep& step) const {
    // With some values in, the shortfall says more than the last frame: "3 of 5 values within 2
    // s".
    if (step.kind == PlanStep::Kind::ExpectValues && m_values > 0)
        return Joined(m_values, " of ", step.number, " values within ", Span(step.duration));
    const SeenFrame* last = m_seen > 0 ? &m_recent[(m_seen - 1) % kShownFrames] : nullptr;
    // A last frame from before the step counts as nothing, by the same rule as in Judge.
    if (!last || last->arrival < m_stepStart) return Joined("nothing within ", Span(step.duration));
    return ShortFrame(last->text);
}
