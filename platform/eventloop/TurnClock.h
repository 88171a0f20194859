#pragma once

#include <chrono>
#include <cstdint>

// The wall clock read once per turn of the event loop: every frame that one read of the port brings
// arrived at the same moment, and reading the clock for each of millions of frames a second would cost
// more than plotting them.
namespace TurnClock {
namespace Detail {
struct Reading {
    bool valid = false;
    int64_t unixMs = 0;
    std::chrono::steady_clock::time_point steady;
};
// Asked for by every frame: the turn's reading is looked at here, without a call.
inline Reading turn;
// Reads both clocks into `turn`, valid until the event loop's next turn.
void Take();
}  // namespace Detail

// Milliseconds since 1970, as Clocks::UnixMs() gave them at this turn's first call.
inline int64_t UnixMs() {
    if (!Detail::turn.valid) Detail::Take();
    return Detail::turn.unixMs;
}
// The steady clock, read at the same moment: for timing what arrived, whatever the wall clock does.
inline std::chrono::steady_clock::time_point Steady() {
    if (!Detail::turn.valid) Detail::Take();
    return Detail::turn.steady;
}
}  // namespace TurnClock
