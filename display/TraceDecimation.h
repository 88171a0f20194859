#pragma once

#include <cstdint>
#include <vector>

#include "display/TraceHistory.h"

// What the trace draws of a time span across a number of pixel columns. Each column gets the exact
// minimum and maximum of every value whose time falls in it, so a one-sample spike shows at any zoom;
// the cost grows with the columns and the blocks they cover, not with the values. Where few values are
// shown they are drawn as a line through the points instead.
namespace TraceDecimation {
struct Column {
    uint64_t count = 0;  // 0: nothing arrived in the column's time
    int32_t min = 0;
    int32_t max = 0;
    // The values at the column's edges, for the line that joins it to its neighbours.
    int32_t first = 0;
    int32_t last = 0;
};

// Column c covers [from + c * (to - from) / columns, from + (c + 1) * (to - from) / columns), times in ms.
std::vector<Column> Columns(const TraceHistory& history, double fromMs, double toMs, int columns);

struct Point {
    uint64_t index = 0;
    int64_t unixMs = 0;
    int32_t value = 0;
};
// The values in [fromMs, toMs] with the one before and the one after (so the line enters and leaves the
// plot), or nothing when more than `limit` lie inside.
bool Points(const TraceHistory& history, double fromMs, double toMs, uint64_t limit, std::vector<Point>& out);
}  // namespace TraceDecimation
