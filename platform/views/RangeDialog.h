#pragma once

#include <optional>

#include "display/ChartViewState.h"

// The operator's choice of the chart's vertical range: automatic, or fixed from `range.low` to
// `range.high`.
struct VerticalRangeChoice {
    bool automatic = true;
    ValueRange range;
};

// A small modal dialog, "Vertical Range": Automatic or Fixed with a minimum and a maximum as typed.
// OK with limits that are no numbers, or a minimum not below the maximum, says what is wrong in the
// dialog and keeps it open. Returns nothing when cancelled. `fixed` is the range in force, if any;
// `shown` fills the fields otherwise.
std::optional<VerticalRangeChoice> AskVerticalRange(const std::optional<ValueRange>& fixed,
                                                    const ValueRange& shown);
