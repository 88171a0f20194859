#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/LocalTime.h"

// The time axis's ticks: a step of 1, 2 or 5 ms up to days, chosen so that labels do not crowd, placed
// on round moments of the form shown, and labelled with as many digits as the step needs.
namespace TimeTicks {
enum class Form { Elapsed, WallClock };

struct Tick {
    double unixMs = 0;
    std::string label;
};

// Maps Unix seconds to the local calendar (its offset included).
using BreakDown = std::function<LocalTime(int64_t unixSeconds)>;

// Ticks within [fromMs, toMs], at most about `maxTicks`. Elapsed labels count from `originMs`.
std::vector<Tick> Make(double fromMs, double toMs, int maxTicks, Form form, int64_t originMs,
                       const BreakDown& breakDown);
// One step of the ladder in ms: the smallest at least `rough`.
double StepFor(double rough);
// "12.5 s", "3:05", "1:02:03.5" as the step needs; negative elapsed times keep their sign.
std::string ElapsedLabel(double ms, double stepMs);
// "11:30", "11:30:12", "11:30:12.345" as the step needs; a step of a day or more gives the date.
std::string WallClockLabel(const LocalTime& time, int millisecond, double stepMs);
}  // namespace TimeTicks
