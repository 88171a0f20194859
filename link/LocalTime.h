#pragma once

#include <cstdint>

// A moment of the wall clock as the local calendar shows it.
struct LocalTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;  // 0..60, a leap second included
    int utcOffsetSeconds = 0;
};

// A Unix time in milliseconds as whole seconds and the millisecond within them, also before 1970.
inline void SplitUnixMs(int64_t unixMs, int64_t& seconds, int& millisecond) {
    seconds = unixMs / 1000;
    millisecond = static_cast<int>(unixMs % 1000);
    if (millisecond < 0) {
        millisecond += 1000;
        --seconds;
    }
}
