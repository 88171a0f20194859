/*
 * Derives the figures for a range from one Over() aggregate; Of turns times into indices and hands
 * on to OfIndices. An empty range leaves every figure at zero.
 */
#include "display/TraceStatistics.h"

#include <cmath>

TraceStatistics TraceStatistics::OfIndices(const TraceHistory& history, uint64_t from, uint64_t to,
                                           double spanMs) {
    TraceStatistics s;
    const TraceHistory::Aggregate a = history.Over(from, to);
    if (a.count == 0) return s;
    s.count = a.count;
    s.min = a.min;
    s.max = a.max;
    s.peakToPeak = int64_t{a.max} - a.min;
    const double n = static_cast<double>(a.count);
    s.mean = static_cast<double>(a.sum) / n;
    // n * sum of squares - sum^2 is n^2 times the variance, exactly: no cancellation for large values.
    const __int128 spread =
        static_cast<__int128>(a.count) * a.sumSquares - static_cast<__int128>(a.sum) * a.sum;
    // For the values 1 and 3 the spread is 2 * 10 - 16 = 4, and its root over 2 gives a deviation
    // of 1.
    s.stdDev = std::sqrt(static_cast<double>(spread)) / n;
    s.rms = std::sqrt(static_cast<double>(a.sumSquares) / n);
    if (spanMs > 0) s.perSecond = n * 1000.0 / spanMs;
    return s;
}

TraceStatistics TraceStatistics::Of(const TraceHistory& history, int64_t fromMs, int64_t toMs) {
    if (toMs < fromMs) std::swap(fromMs, toMs);
    const uint64_t from = history.LowerBound(fromMs);
    // One millisecond more makes toMs inclusive; the largest time is handled apart because adding
    // to it would overflow.
    const uint64_t to = toMs == INT64_MAX ? history.End() : history.LowerBound(toMs + 1);
    return OfIndices(history, from, to, static_cast<double>(toMs - fromMs));
}
