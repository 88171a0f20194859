#pragma once

#include <cstdint>

#include "display/TraceHistory.h"

// What the side panel tells of a range of the trace. Mean and spread come from exact integer sums,
// so they hold for values near the 32-bit limits as well as for small ones.
struct TraceStatistics {
    uint64_t count = 0;
    int32_t min = 0;
    int32_t max = 0;
    double mean = 0;
    double stdDev = 0;  // of the values themselves (divided by the count)
    double rms = 0;
    int64_t peakToPeak = 0;
    double perSecond = 0;  // values per second of the range's span; 0 for a span of none

    // The values whose times lie in [fromMs, toMs].
    static TraceStatistics Of(const TraceHistory& history, int64_t fromMs, int64_t toMs);
    // The values [from, to) by index, over `spanMs` of time.
    static TraceStatistics OfIndices(const TraceHistory& history, uint64_t from, uint64_t to, double spanMs);
};
