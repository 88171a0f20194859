/*
 * Writes a range of the history as CSV, clamped to the values still held, one row a value.
 */
#include "display/TraceExport.h"

#include <algorithm>
#include <charconv>

#include "link/RecordingFormat.h"

std::string TraceCsv(const TraceHistory& history, uint64_t from, uint64_t to,
                     LocalTime (*localTimeAt)(int64_t unixSeconds)) {
    from = std::max(from, history.First());
    to = std::min(to, history.End());
    std::string out = "time,elapsed_ms,value\n";
    if (from < to) out.reserve(static_cast<size_t>(to - from) * 48);
    IsoTimeFormatter<LocalTime (*)(int64_t)> clock(localTimeAt);
    char number[24];
    for (uint64_t k = from; k < to; ++k) {
        const int64_t ms = history.Time(k);
        out += clock.Format(ms);
        out += ',';
        // to_chars writes no terminator, so the end it returns bounds the append. An int64 takes
        // at most 20 characters, so the buffer always suffices.
        out.append(number, std::to_chars(number, number + sizeof number, ms - history.OriginMs()).ptr);
        out += ',';
        out.append(number, std::to_chars(number, number + sizeof number, history.Value(k)).ptr);
        out += '\n';
    }
    return out;
}
