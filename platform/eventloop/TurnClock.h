#pragma once

#include <chrono>
#include <cstdint>

// The wall clock read once per turn of the event loop: every frame that one read of the port brings
// arrived at the same moment, and reading the clock for each of millions of frames a second would cost
// more than plotting them.
namespace TurnClock {
// Milliseconds since 1970, as Clocks::UnixMs() gave them at this turn's first call.
int64_t UnixMs();
// The steady clock, read at the same moment: for timing what arrived, whatever the wall clock does.
std::chrono::steady_clock::time_point Steady();
}  // namespace TurnClock
