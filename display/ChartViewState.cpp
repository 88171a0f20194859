/*
 * Works out which part of the data the chart shows and converts between pixels and data units. A
 * zoom outranks the fixed vertical range, which outranks the range of the full window; Visible
 * settles this. EndZoomDrag measures its rectangle against that visible box, so a drag within a
 * zoom narrows it further, and Pan then moves the stored zoom. The static functions keep no state
 * and answer for the box or bounds they are given.
 */
#include "display/ChartViewState.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// Values are 32-bit; a pan stays within reach of them so the box's numbers stay exact.
constexpr double kValueReach = 4294967296.0;

// Widens a span below kMinSpan about its centre.
void Widen(double& from, double& to) {
    if (to - from >= ChartViewState::kMinSpan) return;
    // With a minimum of 1, a span from 3.0 to 3.2 becomes 2.6 to 3.6. This also keeps a zoom from
    // having zero width or height, by which ToPixels would divide.
    const double centre = (from + to) / 2;
    from = centre - ChartViewState::kMinSpan / 2;
    to = centre + ChartViewState::kMinSpan / 2;
}
}  // namespace

// Y is turned over, because pixels grow downwards: with a box from 0 to 10 and a plot 100 high at
// top 0, the value 2.5 lands at 75.
PixelPoint ChartViewState::ToPixels(const ChartBox& box, const PlotArea& plot, double x, double y) {
    return {plot.left + (x - box.left) / (box.right - box.left) * plot.width,
            plot.top + plot.height - (y - box.low) / (box.high - box.low) * plot.height};
}

// The inverse of ToPixels; the plot's width and height must not be zero.
PixelPoint ChartViewState::ToData(const ChartBox& box, const PlotArea& plot, PixelPoint pixel) {
    return {box.left + (pixel.x - plot.left) / plot.width * (box.right - box.left),
            box.low + (plot.top + plot.height - pixel.y) / plot.height * (box.high - box.low)};
}

ChartBox ChartViewState::Visible(const ChartBox& full) const {
    if (m_zoom) return *m_zoom;
    ChartBox box = full;
    if (m_fixed) {
        box.low = m_fixed->low;
        box.high = m_fixed->high;
    }
    return box;
}

ChartViewState::Drag ChartViewState::EndZoomDrag(PixelPoint from, PixelPoint to, const ChartBox& full,
                                                 const PlotArea& plot) {
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    if (std::abs(dx) < kMinDragPixels && std::abs(dy) < kMinDragPixels) return Drag::Click;
    if (dx <= -kMinDragPixels && dy <= -kMinDragPixels) {
        m_zoom.reset();
        return Drag::Reset;
    }
    // A drag 10 across and 2 down is too long for a click but too flat for a rectangle, so the
    // view stays as it was.
    if (dx < kMinDragPixels || dy < kMinDragPixels) return Drag::Ignored;
    const ChartBox shown = Visible(full);
    const PixelPoint topLeft = ToData(shown, plot, from);
    const PixelPoint bottomRight = ToData(shown, plot, to);
    // The drag's end is lower on the screen, so it supplies the low value and the start supplies
    // the high one.
    ChartBox zoom{topLeft.x, bottomRight.x, bottomRight.y, topLeft.y};
    Widen(zoom.left, zoom.right);
    Widen(zoom.low, zoom.high);
    m_zoom = zoom;
    return Drag::Zoomed;
}

bool ChartViewState::Pan(double dx, double dy, const ChartBox& full, const PlotArea& plot) {
    if (!m_zoom) return false;
    ChartBox box = *m_zoom;
    const double width = box.right - box.left;
    const double height = box.high - box.low;
    // The content follows the mouse: dragging right shows older points.
    double left = box.left - dx / plot.width * width;
    // Dragging down raises the box, which moves the content down: with a height of 20 in a plot of
    // 100 pixels, 10 pixels add 2.
    double low = box.low + dy / plot.height * height;
    // For a window from 0 to 99, a box 20 wide may start from 0 to 79. One 120 wide, from a drag
    // that ended outside the plot, may start from -21 to 0. Taking min and max keeps the limits in
    // the order std::clamp requires.
    const double minLeft = std::min(full.left, full.right - width);
    const double maxLeft = std::max(full.right - width, full.left);
    left = std::clamp(left, minLeft, maxLeft);
    // The height is subtracted so that at the lower limit it is the box's top edge that rests on
    // -kValueReach.
    low = std::clamp(low, -kValueReach - height, kValueReach);
    box = {left, left + width, low, low + height};
    // A box already held at its limits counts as not moved.
    if (box == *m_zoom) return false;
    m_zoom = box;
    return true;
}

void ChartViewState::SetFixedRange(std::optional<ValueRange> range) {
    m_fixed = range;
    m_zoom.reset();
}

void ChartViewState::Hold(uint64_t arrivedSoFar) {
    // A repeated hold keeps the first count, so ArrivedSinceHold does not start again from zero.
    if (m_held) return;
    m_held = true;
    m_heldAt = arrivedSoFar;
}

std::optional<int> ChartViewState::NearestPoint(const std::vector<double>& xs, const std::vector<double>& ys,
                                                const ChartBox& box, const PlotArea& plot, PixelPoint mouse) {
    if (!plot.Contains(mouse.x, mouse.y)) return std::nullopt;
    std::optional<int> nearest;
    double best = std::numeric_limits<double>::infinity();
    const size_t n = std::min(xs.size(), ys.size());
    for (size_t i = 0; i < n; ++i) {
        const double x = xs[i];
        const double y = ys[i];
        // Written as a negated "inside" test, so that a NaN, which fails every comparison, is
        // skipped as well.
        if (!(x >= box.left && x <= box.right && y >= box.low && y <= box.high)) continue;
        const PixelPoint at = ToPixels(box, plot, x, y);
        // Measured in pixels, since index and value have different scales and only the drawn
        // distance matches what the eye sees.
        const double distance = std::hypot(at.x - mouse.x, at.y - mouse.y);
        // Being strict, this keeps the lower index when two points are equally near.
        if (distance < best) {
            best = distance;
            nearest = static_cast<int>(i);
        }
    }
    return nearest;
}

std::optional<int> ChartViewState::StepCursor(std::optional<int> cursor, int step,
                                              const std::vector<double>& xs, const ChartBox& box) {
    int first = -1;
    int last = -1;
    for (int i = 0; i < static_cast<int>(xs.size()); ++i) {
        const double x = xs[static_cast<size_t>(i)];
        if (x >= box.left && x <= box.right) {
            if (first < 0) first = i;
            last = i;
        }
    }
    if (first < 0) return std::nullopt;
    // A cursor that zooming or panning left outside the box restarts at the newest visible point,
    // whatever the step. With points 10 to 20 visible, cursor 5 gives 20, and cursor 19 with step
    // 5 is held at 20.
    if (!cursor || *cursor < first || *cursor > last) return last;
    return std::clamp(*cursor + step, first, last);
}

PixelPoint ChartViewState::PlaceReadout(PixelPoint point, double width, double height,
                                        const PlotArea& bounds) {
    constexpr double kGap = 8;
    const double right = point.x + kGap;
    const double left = point.x - kGap - width;
    const double above = point.y - kGap - height;
    const double below = point.y + kGap;
    const PixelPoint candidates[] = {{right, above}, {right, below}, {left, above}, {left, below}};
    for (const PixelPoint& c : candidates)
        if (c.x >= bounds.left && c.y >= bounds.top && c.x + width <= bounds.left + bounds.width &&
            c.y + height <= bounds.top + bounds.height)
            return c;
    // Too small a chart for any: beside the point horizontally, as far inside as it goes.
    const double x = point.x + kGap + width <= bounds.left + bounds.width ? right : left;
    // The inner max keeps the upper limit from falling below the top when the readout is taller
    // than the bounds; it then starts at the top.
    return {x, std::clamp(above, bounds.top, std::max(bounds.top, bounds.top + bounds.height - height))};
}
