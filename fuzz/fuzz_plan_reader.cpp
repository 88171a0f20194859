// The input is a plan's text. A plan that is read must hold together (loops matched, every number in its
// range), its patterns must match as a plain dynamic-programming matcher does, and running it against
// frames cut from the input must end every call promptly and take no action after Stop.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "link/ValueFrame.h"
#include "plans/PlanReader.h"
#include "plans/PlanRunner.h"
#include "plans/ReplyPattern.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_plan_reader: %s\n", what);
    std::abort();
}

// Keeps one row of the table per pattern character. For "a*" against "ab" the row starts as 1,0,0,
// becomes 0,1,0 after 'a' and 0,1,1 after '*', so the last cell says it matches.
bool Reference(std::string_view pattern, std::string_view text) {
    // matches[j]: the pattern read so far matches the first j characters of the text.
    std::vector<char> matches(text.size() + 1, 0), next(text.size() + 1, 0);
    matches[0] = 1;
    for (const char p : pattern) {
        next.assign(text.size() + 1, 0);
        for (size_t j = 0; j <= text.size(); ++j) {
            // A star matches nothing (the old row at j) or one character more (the new row at j -
            // 1), which is why j must run upwards.
            if (p == '*')
                next[j] = matches[j] || (j > 0 && next[j - 1]);
            else if (j > 0)
                next[j] = matches[j - 1] && (p == '?' || p == text[j - 1]);
        }
        matches.swap(next);
    }
    return matches[text.size()];
}

// Checks the ranges and links a plan must satisfy once it has been read; step kinds without a case
// here carry nothing that is checked.
void CheckSteps(const PlanCase& planCase) {
    const std::vector<PlanStep>& steps = planCase.steps;
    for (size_t k = 0; k < steps.size(); ++k) {
        const PlanStep& s = steps[k];
        switch (s.kind) {
            case PlanStep::Kind::Loop:
                // The end must lie at least two steps on, so an empty loop fails: for a loop at 3,
                // partner 4 is refused and 5 accepted. The end must also point back to its loop.
                if (s.partner <= k + 1 || s.partner >= steps.size() ||
                    steps[s.partner].kind != PlanStep::Kind::End || steps[s.partner].partner != k)
                    Fail("loop and end do not match");
                if (s.number < 1 || s.number > PlanLimits::kMaxCount) Fail("loop count out of range");
                break;
            case PlanStep::Kind::Servo:
                if (s.number < 0 || s.number > 180) Fail("servo position out of range");
                break;
            case PlanStep::Kind::Pwm:
                if (s.number < 0 || s.number > 100) Fail("pwm position out of range");
                break;
            case PlanStep::Kind::RepeatOn:
                if (s.number < PlanLimits::kRepeatMinMs || s.number > PlanLimits::kRepeatMaxMs)
                    Fail("interval out of range");
                break;
            case PlanStep::Kind::ExpectValues:
                if (s.low > s.high || s.number < 1) Fail("bad value expectation");
                // A value expectation has a duration too, so it shares the check below.
                [[fallthrough]];
            case PlanStep::Kind::Wait:
            case PlanStep::Kind::ExpectReply:
                if (s.duration.count() < 0 || s.duration > PlanLimits::kMaxDuration)
                    Fail("duration out of range");
                break;
            default:
                break;
        }
    }
}

// Counts every call the runner makes, so a later change in the total shows that it acted. Press
// answers true each time.
class CountingActions : public PlanActions {
public:
    int actions = 0;
    bool Press(const std::string&) override {
        ++actions;
        return true;
    }
    void Servo(int) override { ++actions; }
    void Pwm(int) override { ++actions; }
    void RepeatOn(int) override { ++actions; }
    void RepeatOff() override { ++actions; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Plan plan;
    try {
        plan = ReadPlan(text, "fuzz.plan");
    } catch (const PlanError& e) {
        // Refusing a text is a normal outcome, provided the error names a line from 1 up and gives
        // a reason.
        if (e.line() < 1 || e.reason().empty()) Fail("error without line or reason");
        return 0;
    }
    if (plan.cases.empty()) Fail("a plan without cases was taken");

    std::vector<std::string_view> lines;
    // Running while `at` equals the size adds the piece after the last line break even when it is
    // empty: "a\n" gives "a" and "". The list therefore has at least one line, which the modulo in
    // the run below relies on.
    for (size_t at = 0; at <= text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        // Cut to 200 characters, and longer patterns are skipped below, to bound the reference's
        // work, which grows with pattern length times line length.
        lines.push_back(text.substr(at, std::min<size_t>(end - at, 200)));
        at = end + 1;
    }
    for (const PlanCase& planCase : plan.cases) {
        CheckSteps(planCase);
        for (const PlanStep& s : planCase.steps) {
            if (s.kind != PlanStep::Kind::ExpectReply || s.text.size() > 100) continue;
            const ReplyPattern pattern(s.text);
            for (const std::string_view line : lines)
                if (pattern.Matches(line) != Reference(s.text, line))
                    Fail("pattern disagrees with the reference");
        }
    }

    using Clock = PlanRunner::Clock;
    CountingActions actions;
    // The plan is handed over here, so the checks that read its cases have to come first.
    PlanRunner runner(std::move(plan), actions);
    // Time is simulated: jumping from deadline to deadline lets long waits pass without sleeping.
    Clock::time_point now{};
    runner.Start(now);
    size_t line = 0;
    // The turn limit bounds plans with large loop counts; reaching it is not a failure.
    for (int turn = 0; turn < 2000 && !runner.Finished(); ++turn) {
        const std::optional<Clock::time_point> deadline = runner.NextDeadline();
        if (!deadline) Fail("a running plan without a deadline");
        // Frames come between deadlines, the board goes and comes back now and then.
        if (turn % 3 == 0) {
            const std::string frame(lines[line % lines.size()]);
            // The frame's time runs up to 6 ms ahead of `now`, so it can fall after the deadline
            // just read.
            runner.OnFrame(frame, now + std::chrono::milliseconds(turn % 7), ReadValueFrame(frame.c_str()));
            ++line;
        }
        // The board is lost at turns 50, 151 and so on, and returns ten turns later each time.
        if (turn % 101 == 50) runner.OnBoardLost(now);
        if (turn % 101 == 60) runner.OnBoardBack(now);
        // A deadline already past must not turn the clock back.
        now = std::max(now, *deadline);
        runner.Advance(now);
        (void)runner.Where();
    }
    runner.Stop();
    // Counted after Stop, so actions taken by Stop itself are allowed; neither a jump of 48 hours
    // nor a new frame may add to them.
    const int before = actions.actions;
    runner.Advance(now + std::chrono::hours(48));
    runner.OnFrame("#!1", now, 1);
    if (actions.actions != before || !runner.Finished()) Fail("acted after Stop");
    return 0;
}
