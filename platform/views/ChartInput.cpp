/*
 * Keeps the state of mouse gestures between events and passes their results to the chart. A press
 * stores the starting point, moves update the rectangle or pan by steps, and the release decides
 * what the gesture was. The read point has two owners, mouse and keys, told apart by the chart's
 * m_readByKeys.
 */
#include "platform/views/ChartInput.h"

#include <Qt>
#include <cmath>

#include "platform/views/TChart.h"

namespace {
ChartBox BoxOf(const TChart::Drawing& drawn) {
    return {drawn.left, drawn.right, drawn.low, drawn.high};
}
}  // namespace

void ChartInput::MousePress(bool left, PixelPoint at) {
    if (left) {
        m_zoomFrom = at;
        m_zoomTo = at;
    } else {
        m_rightFrom = at;
        m_panAt = at;
    }
}

void ChartInput::MouseMove(bool left, bool right, PixelPoint at) {
    m_mouse = at;
    if (left && m_zoomFrom) {
        m_zoomTo = at;
        return;
    }
    if (right && m_panAt) {
        // The shift is measured from the previous move, so m_panAt follows the mouse even when Pan
        // reports no change. m_rightFrom stays at the press for the release to compare.
        if (m_chart.m_view.Pan(at.x - m_panAt->x, at.y - m_panAt->y, m_chart.m_whole, m_chart.m_plot))
            m_chart.Layout();
        m_panAt = at;
        return;
    }
    const auto nearest = ChartViewState::NearestPoint(m_chart.m_drawn.xs, m_chart.m_drawn.ys,
                                                      BoxOf(m_chart.m_drawn), m_chart.m_plot, at);
    // A move over the chart also takes the reading back from the keys, even at the same point.
    if (nearest != m_chart.m_readPoint || m_chart.m_readByKeys) m_chart.SetReadPoint(nearest, false);
}

bool ChartInput::MouseRelease(bool left, PixelPoint at) {
    if (left) {
        if (!m_zoomFrom) return false;
        const PixelPoint from = *m_zoomFrom;
        m_zoomFrom.reset();
        m_zoomTo.reset();
        const auto drag = m_chart.m_view.EndZoomDrag(from, at, m_chart.m_whole, m_chart.m_plot);
        if (drag == ChartViewState::Drag::Zoomed || drag == ChartViewState::Drag::Reset) m_chart.Layout();
        return false;
    }
    if (!m_rightFrom) return false;
    const PixelPoint from = *m_rightFrom;
    m_rightFrom.reset();
    m_panAt.reset();
    // The press and release points are compared, not the path between them.
    return std::abs(at.x - from.x) < ChartViewState::kMinDragPixels &&
           std::abs(at.y - from.y) < ChartViewState::kMinDragPixels;
}

void ChartInput::MouseLeave() {
    m_mouse.reset();
    if (!m_chart.m_readByKeys) m_chart.SetReadPoint(std::nullopt, false);
}

bool ChartInput::KeyPress(int key) {
    switch (key) {
        case Qt::Key_Space:
            m_chart.SetHeld(!m_chart.Held());
            return true;
        case Qt::Key_Left:
        case Qt::Key_Right: {
            // A point the mouse was reading is not stepped from; the keys start afresh.
            const auto cursor = m_chart.m_readByKeys ? m_chart.m_readPoint : std::nullopt;
            m_chart.SetReadPoint(ChartViewState::StepCursor(cursor, key == Qt::Key_Left ? -1 : 1,
                                                            m_chart.m_drawn.xs, BoxOf(m_chart.m_drawn)),
                                 true);
            return true;
        }
        case Qt::Key_Escape:
            // Unused, Escape is left for others to handle.
            if (!m_chart.m_readByKeys) return false;
            m_chart.SetReadPoint(std::nullopt, false);
            return true;
        default:
            return false;
    }
}

void ChartInput::FocusOut() {
    if (m_chart.m_readByKeys) m_chart.SetReadPoint(std::nullopt, false);
}
