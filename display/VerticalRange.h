#pragma once

#include <optional>
#include <string>

#include "display/ChartViewState.h"

// A fixed vertical range as the operator typed it, or what is wrong with it.
struct VerticalRangeInput {
    std::optional<ValueRange> range;
    std::string error;
};

// Limits are decimal numbers in the "C" locale ("-12", "2.5", "1e3"), blanks around them ignored, at
// most kVerticalRangeLimit in size; the minimum must be below the maximum.
inline constexpr double kVerticalRangeLimit = 1e12;
VerticalRangeInput ReadVerticalRange(const std::string& minimum, const std::string& maximum);
