/*
 * Reads the system clocks as whole milliseconds and splits a Unix time into local calendar fields.
 */
#include "platform/eventloop/Clocks.h"

#include <time.h>

namespace {
int64_t Ms(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    // Rounds down: 5 s and 999,999,999 ns give 5999.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
}  // namespace

int64_t Clocks::UnixMs() {
    return Ms(CLOCK_REALTIME);
}

int64_t Clocks::MonotonicMs() {
    return Ms(CLOCK_MONOTONIC);
}

LocalTime Clocks::LocalTimeAt(int64_t unixSeconds) {
    const time_t seconds = static_cast<time_t>(unixSeconds);
    tm local{};
    if (!::localtime_r(&seconds, &local)) return LocalTime{};
    // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    return LocalTime{local.tm_year + 1900,
                     local.tm_mon + 1,
                     local.tm_mday,
                     local.tm_hour,
                     local.tm_min,
                     local.tm_sec,
                     static_cast<int>(local.tm_gmtoff)};
}
