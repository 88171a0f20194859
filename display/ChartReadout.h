#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "link/LocalTime.h"

// The readout of one point, three lines: its value, its place ("newest" or "N before newest") and the
// local wall-clock time its frame arrived, to the millisecond ("start-up value" for the zeros the window
// starts with).
std::string ChartReadoutText(double value, int valuesBeforeNewest, std::optional<int64_t> arrivedUnixMs,
                             LocalTime (*localTimeAt)(int64_t unixSeconds));
