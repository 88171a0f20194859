/*
 * Reduces a time span of the history to what is drawn, either extremes for each pixel column or
 * the single points. Both functions turn times into indices with LowerBound and read values by
 * index from there.
 */
#include "display/TraceDecimation.h"

#include <cmath>

namespace TraceDecimation {
std::vector<Column> Columns(const TraceHistory& history, double fromMs, double toMs, int columns) {
    std::vector<Column> out(columns > 0 ? static_cast<size_t>(columns) : 0);
    if (out.empty() || history.Empty() || !(toMs > fromMs)) return out;
    const double width = (toMs - fromMs) / columns;
    uint64_t at = history.LowerBound(fromMs);
    for (int c = 0; c < columns && at < history.End(); ++c) {
        // One column's end is the next one's start, so no value is counted twice. The last column
        // ends at toMs itself, beyond the reach of rounding in the width.
        const uint64_t end =
            c + 1 == columns ? history.LowerBound(toMs) : history.LowerBound(fromMs + (c + 1) * width);
        if (end > at) {
            const TraceHistory::Aggregate a = history.Over(at, end, false);
            Column& col = out[static_cast<size_t>(c)];
            col.count = a.count;
            col.min = a.min;
            col.max = a.max;
            col.first = history.Value(at);
            col.last = history.Value(end - 1);
        }
        at = end;
    }
    return out;
}

bool Points(const TraceHistory& history, double fromMs, double toMs, uint64_t limit,
            std::vector<Point>& out) {
    out.clear();
    if (history.Empty()) return true;
    uint64_t from = history.LowerBound(fromMs);
    // Makes toMs inclusive: 20.4 becomes 21, so a value at 20 still counts.
    uint64_t to = history.LowerBound(std::floor(toMs) + 1);
    if (to > from && to - from > limit) return false;
    if (from > history.First()) --from;
    if (to < history.End()) ++to;
    out.reserve(static_cast<size_t>(to - from));
    for (uint64_t k = from; k < to; ++k) out.push_back({k, history.Time(k), history.Value(k)});
    return true;
}
}  // namespace TraceDecimation
