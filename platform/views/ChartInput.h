#pragma once

#include <optional>

#include "display/ChartViewState.h"

class TChart;

// What the mouse and the keys do to a TChart, in the control's pixels: a left drag towards the
// bottom-right zooms to the rectangle, one towards the top-left returns to the whole window; a right
// drag pans while zoomed, a right click without a drag asks for the context menu; Space holds and runs;
// the mouse over the plot, or Left and Right with the focus, read a point.
class ChartInput {
public:
    explicit ChartInput(TChart& chart) : m_chart(chart) {}

    void MousePress(bool left, PixelPoint at);
    void MouseMove(bool left, bool right, PixelPoint at);
    // Says whether a right click without a drag ended: the context menu's place.
    bool MouseRelease(bool left, PixelPoint at);
    void MouseLeave();
    bool KeyPress(int key);
    void FocusOut();

    // Where the mouse is over the control; none once it has left.
    const std::optional<PixelPoint>& Mouse() const { return m_mouse; }
    // The corners of the rectangle a left drag has spanned so far.
    const std::optional<PixelPoint>& ZoomFrom() const { return m_zoomFrom; }
    const std::optional<PixelPoint>& ZoomTo() const { return m_zoomTo; }
    // A right button is down: it may become a pan or a click for the menu.
    bool RightPressed() const { return m_rightFrom.has_value(); }

private:
    TChart& m_chart;
    std::optional<PixelPoint> m_mouse;
    std::optional<PixelPoint> m_zoomFrom;
    std::optional<PixelPoint> m_zoomTo;
    std::optional<PixelPoint> m_rightFrom;
    std::optional<PixelPoint> m_panAt;
};
