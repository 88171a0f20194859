#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// An exercise plan as read: its cases, each a flat list of steps. A loop is a `Loop` step and its
// `End`, each pointing at the other, so that neither reading, running nor freeing a plan recurses
// however deeply its loops nest.
struct PlanStep {
    enum class Kind { Press, Servo, Pwm, RepeatOn, RepeatOff, Wait, ExpectReply, ExpectValues, Loop, End };

    Kind kind = Kind::Wait;
    int line = 0;
    // The line as written, blanks around it removed: how the step is named to the operator.
    std::string source;
    // Press: the button's caption. ExpectReply: the pattern without its quotes, as the bytes it stands
    // for: each character (at most U+00FF) the byte of its code, as the log shows a frame's bytes.
    std::string text;
    // Servo, Pwm: the position. RepeatOn: the interval in ms. Loop: the count. ExpectValues: how many.
    int number = 0;
    // ExpectValues: the band, both ends included.
    int32_t low = 0;
    int32_t high = 0;
    // Wait: how long. ExpectReply, ExpectValues: the window from the step's start.
    std::chrono::milliseconds duration{0};
    // Loop: the index of its End. End: the index of its Loop.
    size_t partner = 0;
};

struct PlanCase {
    std::string name;
    // The `case` line; for the steps before the first `case`, the line of the first of them.
    int line = 0;
    std::vector<PlanStep> steps;
};

struct Plan {
    // As given to the reader, for messages.
    std::string fileName;
    // The file name without folder and extension: the suite's name, and the name of the case that the
    // steps before the first `case` make.
    std::string name;
    std::vector<PlanCase> cases;
};
