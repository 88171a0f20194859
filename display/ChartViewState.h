#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// A rectangle of the chart in data units: X is the point's index, Y its value.
struct ChartBox {
    double left = 0;
    double right = 1;
    double low = -1;
    double high = 1;
    bool operator==(const ChartBox&) const = default;
};

// The plot's rectangle in pixels, Y growing downwards.
struct PlotArea {
    double left = 0;
    double top = 0;
    double width = 1;
    double height = 1;
    bool Contains(double x, double y) const {
        return x >= left && x <= left + width && y >= top && y <= top + height;
    }
};

struct PixelPoint {
    double x = 0;
    double y = 0;
};

// A vertical range the operator fixed, low below high.
struct ValueRange {
    double low = 0;
    double high = 1;
    bool operator==(const ValueRange&) const = default;
};

// What the chart shows of its values and how the operator's mouse and keys change that: zoom and
// pan, hold, a fixed vertical range and the point being read. The chart widget maps its input and
// its painting onto this; nothing here draws.
class ChartViewState {
public:
    // A drag shorter than this either way is a click.
    static constexpr double kMinDragPixels = 4;
    // The smallest box a zoom may show: two neighbouring points across, one unit of value high.
    static constexpr double kMinSpan = 1;

    static PixelPoint ToPixels(const ChartBox& box, const PlotArea& plot, double x, double y);
    static PixelPoint ToData(const ChartBox& box, const PlotArea& plot, PixelPoint pixel);

    // The box shown: the zoom while zoomed, else the whole window `full` (its vertical range the one
    // the values give), with the fixed range in place of that when one is set.
    ChartBox Visible(const ChartBox& full) const;

    enum class Drag { Click, Zoomed, Reset, Ignored };
    // A left-button drag ended: towards the bottom-right it zooms to the rectangle (both axes),
    // towards the top-left it returns to the whole window; shorter than kMinDragPixels it is a click
    // and any other direction does nothing.
    Drag EndZoomDrag(PixelPoint from, PixelPoint to, const ChartBox& full, const PlotArea& plot);
    // A right-button drag moved by (dx, dy) pixels: the zoomed box follows the mouse, never leaving the
    // window's points sideways. Does nothing unless zoomed; says whether the box moved.
    bool Pan(double dx, double dy, const ChartBox& full, const PlotArea& plot);
    void ResetZoom() { m_zoom.reset(); }
    bool Zoomed() const { return m_zoom.has_value(); }

    // Setting or clearing the range ends a zoom, so the choice shows at once.
    void SetFixedRange(std::optional<ValueRange> range);
    const std::optional<ValueRange>& FixedRange() const { return m_fixed; }

    // `arrivedSoFar` counts every value the window has taken in; the hold counts from it.
    void Hold(uint64_t arrivedSoFar);
    void Run() { m_held = false; }
    bool Held() const { return m_held; }
    uint64_t ArrivedSinceHold(uint64_t arrivedSoFar) const { return m_held ? arrivedSoFar - m_heldAt : 0; }

    // The index of the point drawn nearest to `mouse`, among the points inside `box`; none when the
    // mouse is outside the plot or no point is shown.
    static std::optional<int> NearestPoint(const std::vector<double>& xs, const std::vector<double>& ys,
                                           const ChartBox& box, const PlotArea& plot, PixelPoint mouse);
    // The keyboard cursor moved `step` points (negative: older), staying on points inside the box
    // horizontally; without a cursor it starts on the newest of them.
    static std::optional<int> StepCursor(std::optional<int> cursor, int step, const std::vector<double>& xs,
                                         const ChartBox& box);
    // Where a readout of the given size goes beside a point so that it never covers it: above right,
    // below right, above left or below left, the first that fits in `bounds`.
    static PixelPoint PlaceReadout(PixelPoint point, double width, double height, const PlotArea& bounds);

private:
    std::optional<ChartBox> m_zoom;
    std::optional<ValueRange> m_fixed;
    bool m_held = false;
    uint64_t m_heldAt = 0;
};
