#pragma once

#include <cstdint>

// The wall clock read once per turn of the event loop: every frame that one read of the port brings
// arrived at the same moment, and reading the clock for each of millions of frames a second would cost
// more than plotting them.
namespace TurnClock {
// Milliseconds since 1970, as Clocks::UnixMs() gave them at this turn's first call.
int64_t UnixMs();
}  // namespace TurnClock
