#pragma once

#include <cstdint>

#include "link/LocalTime.h"

namespace Clocks {
// Milliseconds since 1970 by the wall clock, which the operator or NTP may set.
int64_t UnixMs();
// Milliseconds of a clock that only moves forward, for durations.
int64_t MonotonicMs();
// The local calendar time and UTC offset of a moment given in Unix seconds.
LocalTime LocalTimeAt(int64_t unixSeconds);
}  // namespace Clocks
