/*
 * Fits a window into the screen's free area, applying one rule to each axis separately.
 */
#include "display/WindowPlacement.h"

#include <algorithm>

namespace {
int PlaceSpan(int start, int length, int areaStart, int areaLength) {
    // Also keeps the upper bound below from falling under the lower one, which clamp forbids.
    if (length >= areaLength) return areaStart;
    return std::clamp(start, areaStart, areaStart + areaLength - length);
}
}  // namespace

ScreenRect PlaceWindow(const ScreenRect& designed, const ScreenRect& available) {
    return {PlaceSpan(designed.left, designed.width, available.left, available.width),
            PlaceSpan(designed.top, designed.height, available.top, available.height), designed.width,
            designed.height};
}
