/*
 * Turns the history's extent and the operator's drags, wheel and keys into the box of times and
 * values to draw. Visible builds that box from the optional overrides: a held span beats the
 * follow width, and a value zoom beats the fixed range, which beats the automatic one. The input
 * methods take the box last shown and store a new override from it, so the caller must pass what
 * is really on screen and ask for Visible again afterwards.
 */
#include "display/TraceViewState.h"

#include <algorithm>
#include <cmath>

namespace {
// Linear from pixel to time, so the plot's width must not be zero. With a box of 0..1000 and a
// plot at 50 that is 200 wide, x = 100 gives 250.
double TimeAt(const TraceBox& box, const PlotArea& plot, double x) {
    return box.left + (x - plot.left) / plot.width * (box.right - box.left);
}
// Pixels grow downwards while values grow upwards, so the plot's top edge maps to high.
double ValueAt(const TraceBox& box, const PlotArea& plot, double y) {
    return box.high - (y - plot.top) / plot.height * (box.high - box.low);
}
}  // namespace

void TraceViewState::SetFollowWidth(std::optional<double> widthMs) {
    // Only the follow width changes here; a held view stays held and takes up the new width once
    // it is released.
    if (widthMs) widthMs = std::clamp(*widthMs, kMinWidthMs, kMaxWidthMs);
    m_width = widthMs;
}

void TraceViewState::TimeSpan(double oldestMs, double newestMs, double& left, double& right) const {
    if (m_held) {
        left = m_held->left;
        right = m_held->right;
        return;
    }
    right = newestMs;
    left = m_width ? newestMs - *m_width : oldestMs;
    // A history of a single instant has no width, so it is shown with a second to its left:
    // 5000..5000 becomes 4000..5000.
    if (right - left < kMinZoomMs) left = right - kMinWidthMs;
}

void TraceViewState::ValueSpan(double autoLow, double autoHigh, double& low, double& high) const {
    if (m_valueZoom) {
        low = m_valueZoom->low;
        high = m_valueZoom->high;
    } else if (m_fixed) {
        low = m_fixed->low;
        high = m_fixed->high;
    } else {
        low = autoLow;
        high = autoHigh;
        // Written negated so that NaN limits are caught as well as reversed ones; both end up as
        // -1..1 after the widening below.
        if (!(low <= high)) low = high = 0;
        // A flat line gets a unit of room either side; any other a little, so its extremes stay inside.
        if (high - low < 1e-9) {
            low -= 1;
            high += 1;
        } else {
            const double room = (high - low) * 0.02;
            low -= room;
            high += room;
        }
    }
}

TraceBox TraceViewState::Visible(double oldestMs, double newestMs, double autoLow, double autoHigh) const {
    TraceBox box;
    TimeSpan(oldestMs, newestMs, box.left, box.right);
    ValueSpan(autoLow, autoHigh, box.low, box.high);
    return box;
}

void TraceViewState::Hold(const TraceBox& shown) {
    m_held = shown;
}

void TraceViewState::Reset() {
    // The follow width, the fixed range and the cursors survive a reset.
    m_held.reset();
    m_valueZoom.reset();
}

void TraceViewState::ShowOldest(double oldestMs, const TraceBox& shown) {
    TraceBox box = shown;
    box.left = oldestMs;
    box.right = oldestMs + (shown.right - shown.left);
    m_held = box;
}

void TraceViewState::SetFixedRange(std::optional<ValueRange> range) {
    m_fixed = range;
    m_valueZoom.reset();
}

ChartViewState::Drag TraceViewState::EndZoomDrag(PixelPoint from, PixelPoint to, const TraceBox& shown,
                                                 const PlotArea& plot) {
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    // Both distances must be short for a click; a long, nearly straight drag goes on to the
    // direction tests.
    if (std::fabs(dx) < ChartViewState::kMinDragPixels && std::fabs(dy) < ChartViewState::kMinDragPixels)
        return ChartViewState::Drag::Click;
    if (dx < 0 && dy < 0) {
        Reset();
        return ChartViewState::Drag::Reset;
    }
    // Only mixed or exactly straight directions get here, and they leave the view as it was.
    if (dx <= 0 || dy <= 0) return ChartViewState::Drag::Ignored;
    TraceBox box = shown;
    box.left = TimeAt(shown, plot, from.x);
    // The corner where the drag began stays put; a rectangle that is too small grows to the right
    // and, below, downwards.
    box.right = std::max(TimeAt(shown, plot, to.x), box.left + kMinZoomMs);
    box.high = ValueAt(shown, plot, from.y);
    box.low = std::min(ValueAt(shown, plot, to.y), box.high - kMinZoomValue);
    m_held = box;
    // The range is stored apart because ValueSpan never reads the low and high of the held box.
    m_valueZoom = ValueRange{box.low, box.high};
    return ChartViewState::Drag::Zoomed;
}

void TraceViewState::Pan(double dx, double dy, const TraceBox& shown, const PlotArea& plot) {
    // Dragging right shows earlier times: 100 pixels on a 600 pixel plot of 60000 ms moves both
    // edges back by 10000 ms.
    const double dt = dx / plot.width * (shown.right - shown.left);
    TraceBox box = shown;
    box.left -= dt;
    box.right -= dt;
    m_held = box;
    if (m_valueZoom) {
        const double dv = dy / plot.height * (shown.high - shown.low);
        m_valueZoom = ValueRange{shown.low + dv, shown.high + dv};
    }
}

// Keeps aroundMs at the same share of the width, so the point under the mouse does not move. For
// 0..1000 around 250 with factor 0.8, the share is 0.25 and the width 800, giving 50..850.
void TraceViewState::ZoomTime(double factor, double aroundMs, const TraceBox& shown) {
    TraceBox box = shown;
    const double width = std::clamp((shown.right - shown.left) * factor, kMinZoomMs, 1e13);
    const double share =
        shown.right > shown.left ? (aroundMs - shown.left) / (shown.right - shown.left) : 0.5;
    box.left = aroundMs - share * width;
    box.right = box.left + width;
    m_held = box;
}

void TraceViewState::ZoomValues(double factor, double around, const TraceBox& shown) {
    const double height = std::clamp((shown.high - shown.low) * factor, kMinZoomValue, 1e12);
    const double share = shown.high > shown.low ? (around - shown.low) / (shown.high - shown.low) : 0.5;
    const double low = around - share * height;
    // Leaves m_held alone, so a zoom in value by itself does not stop the times from following.
    m_valueZoom = ValueRange{low, low + height};
}

void TraceViewState::Wheel(double steps, PixelPoint at, Area area, const TraceBox& shown,
                           const PlotArea& plot) {
    // Each notch multiplies the span by 0.8: two in give 0.64, one out gives 1.25.
    const double factor = std::pow(0.8, steps);
    if (area != Area::ValueAxis)
        ZoomTime(factor, TimeAt(shown, plot, std::clamp(at.x, plot.left, plot.left + plot.width)), shown);
    if (area != Area::TimeAxis)
        ZoomValues(factor, ValueAt(shown, plot, std::clamp(at.y, plot.top, plot.top + plot.height)), shown);
}

bool TraceViewState::Press(Key key, std::optional<PixelPoint> at, const TraceBox& shown,
                           const PlotArea& plot) {
    const double width = shown.right - shown.left;
    const double middle = (shown.left + shown.right) / 2;
    const double mouseMs = at ? TimeAt(shown, plot, at->x) : middle;
    // A cursor steps by one pixel column.
    const double column = width / std::max(1.0, plot.width);
    const auto step = [&](std::optional<double>& cursor, double by) {
        // A cursor not yet set starts from the middle of the view, then takes the step.
        cursor = (cursor ? *cursor : middle) + by;
    };
    switch (key) {
        case Key::Hold:
            // The key toggles; releasing the hold keeps any value zoom, unlike Reset.
            if (m_held)
                m_held.reset();
            else
                m_held = shown;
            return true;
        case Key::Reset:
            Reset();
            return true;
        case Key::PanLeft:
        case Key::PanRight: {
            TraceBox box = shown;
            const double by = (key == Key::PanLeft ? -0.1 : 0.1) * width;
            box.left += by;
            box.right += by;
            m_held = box;
            return true;
        }
        case Key::ZoomIn:
        case Key::ZoomOut:
            // The factors are reciprocal, so one step in and one out restore the width unless a
            // limit was hit.
            ZoomTime(key == Key::ZoomIn ? 0.8 : 1.25, mouseMs, shown);
            return true;
        case Key::CursorA:
            m_cursorA = mouseMs;
            return true;
        case Key::CursorB:
            m_cursorB = mouseMs;
            return true;
        case Key::CursorALeft:
            step(m_cursorA, -column);
            return true;
        case Key::CursorARight:
            step(m_cursorA, column);
            return true;
        case Key::CursorBLeft:
            step(m_cursorB, -column);
            return true;
        case Key::CursorBRight:
            step(m_cursorB, column);
            return true;
        case Key::ClearCursors:
            m_cursorA.reset();
            m_cursorB.reset();
            return true;
    }
    return false;
}
