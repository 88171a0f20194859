#pragma once

#include <cstdint>
#include <string>

#include "display/TraceHistory.h"
#include "link/LocalTime.h"

// The values [from, to) of a trace as CSV, "time,elapsed_ms,value", in the recording's forms: local
// ISO 8601 time with milliseconds and offset, milliseconds since the trace's origin.
std::string TraceCsv(const TraceHistory& history, uint64_t from, uint64_t to,
                     LocalTime (*localTimeAt)(int64_t unixSeconds));
