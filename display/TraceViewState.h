#pragma once

#include <optional>

#include "display/ChartViewState.h"

// A span of the trace in data units: times in Unix ms across, values up.
struct TraceBox {
    double left = 0;
    double right = 1000;
    double low = -1;
    double high = 1;
};

// What the trace shows and how the operator's mouse and keys change it. Running, it follows the newest
// values over a width (or shows everything); any move in time (a zoom, a pan, the wheel, a key) holds
// it where the operator put it, and Escape or End follow again. The vertical range is automatic over
// what is shown, fixed, or zoomed. Two cursors mark times. Nothing here draws.
class TraceViewState {
public:
    static constexpr double kMinWidthMs = 1000;
    static constexpr double kMaxWidthMs = 24.0 * 3600 * 1000;
    // The narrowest a zoom goes: a millisecond across, a unit of value high.
    static constexpr double kMinZoomMs = 1;
    static constexpr double kMinZoomValue = 1;

    enum class Area { Plot, TimeAxis, ValueAxis };
    enum class Key {
        Hold,
        Reset,
        PanLeft,
        PanRight,
        ZoomIn,
        ZoomOut,
        CursorA,
        CursorB,
        CursorALeft,
        CursorARight,
        CursorBLeft,
        CursorBRight,
        ClearCursors
    };

    // None follows everything; a width is kept within kMinWidthMs..kMaxWidthMs.
    void SetFollowWidth(std::optional<double> widthMs);
    const std::optional<double>& FollowWidth() const { return m_width; }

    // The times shown, from the history's oldest and newest times.
    void TimeSpan(double oldestMs, double newestMs, double& left, double& right) const;
    // The values shown, from the lowest and highest of those the time span holds.
    void ValueSpan(double autoLow, double autoHigh, double& low, double& high) const;
    TraceBox Visible(double oldestMs, double newestMs, double autoLow, double autoHigh) const;

    void Hold(const TraceBox& shown);
    void Run() { m_held.reset(); }
    bool Held() const { return m_held.has_value(); }
    // Follows again over the chosen width, with the automatic (or fixed) range and no value zoom.
    void Reset();
    // Holds the view over its width from the history's oldest time.
    void ShowOldest(double oldestMs, const TraceBox& shown);
    // Setting or clearing ends a value zoom, so the choice shows at once. Low must be below high.
    void SetFixedRange(std::optional<ValueRange> range);
    const std::optional<ValueRange>& FixedRange() const { return m_fixed; }
    bool ValueZoomed() const { return m_valueZoom.has_value(); }

    // A left drag ended: towards the bottom-right it zooms to the rectangle and holds; towards the
    // top-left it resets. Shorter than ChartViewState::kMinDragPixels it is a click.
    ChartViewState::Drag EndZoomDrag(PixelPoint from, PixelPoint to, const TraceBox& shown,
                                     const PlotArea& plot);
    // A right drag moved by (dx, dy) pixels: the times follow the mouse and the view holds; the values
    // follow only while zoomed in value.
    void Pan(double dx, double dy, const TraceBox& shown, const PlotArea& plot);
    // `steps` wheel notches (positive: in) around `at`: over the plot both axes, over an axis that one.
    void Wheel(double steps, PixelPoint at, Area area, const TraceBox& shown, const PlotArea& plot);
    // A key's action; `at` is the mouse over the plot, if it is. Says whether anything changed.
    bool Press(Key key, std::optional<PixelPoint> at, const TraceBox& shown, const PlotArea& plot);

    const std::optional<double>& CursorA() const { return m_cursorA; }
    const std::optional<double>& CursorB() const { return m_cursorB; }
    void SetCursorA(std::optional<double> ms) { m_cursorA = ms; }
    void SetCursorB(std::optional<double> ms) { m_cursorB = ms; }

private:
    void ZoomTime(double factor, double aroundMs, const TraceBox& shown);
    void ZoomValues(double factor, double around, const TraceBox& shown);

    std::optional<double> m_width = 60'000;
    // Held: the times shown.
    std::optional<TraceBox> m_held;
    std::optional<ValueRange> m_valueZoom;
    std::optional<ValueRange> m_fixed;
    std::optional<double> m_cursorA;
    std::optional<double> m_cursorB;
};
