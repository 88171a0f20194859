/*
 * Builds a chart point's readout as plain text, with the conversion to local time passed in by the
 * caller as a function pointer.
 */
#include "display/ChartReadout.h"

#include <cstdio>

#include "display/ValueExport.h"

std::string ChartReadoutText(double value, int valuesBeforeNewest, std::optional<int64_t> arrivedUnixMs,
                             LocalTime (*localTimeAt)(int64_t unixSeconds)) {
    std::string text = FormatValue(value) + '\n';
    text += valuesBeforeNewest == 0 ? std::string("newest")
                                    : std::to_string(valuesBeforeNewest) + " before newest";
    text += '\n';
    // A point without an arrival time ends here, before localTimeAt is called, so its third line
    // is this fixed text.
    if (!arrivedUnixMs) return text + "start-up value";
    int64_t seconds = 0;
    int millisecond = 0;
    SplitUnixMs(*arrivedUnixMs, seconds, millisecond);
    const LocalTime time = localTimeAt(seconds);
    char clock[32];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d.%03d", time.hour, time.minute, time.second,
                  millisecond);
    return text + clock;
}
