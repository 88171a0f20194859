/*
 * Draws a history of timed values as a plot and turns mouse and keys into changes of m_state.
 * Changed arms the frame timer, whose Flush redraws through DrawBase; other changes only mark
 * m_stale and leave DrawBase to the next paint. DrawBase renders into the pixmap m_base by way of
 * Render, which starts with Prepare to work out spans, ticks and statistics. paintEvent copies
 * that pixmap and adds the drag band and readout on top. Prepare leaves m_shown and m_plot behind,
 * and the input handlers use them to turn pixels into times, so they work against the last
 * drawing.
 */
#include "platform/views/TraceView.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QVector>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "link/LocalTime.h"
#include "link/RecordingFormat.h"
#include "platform/eventloop/Clocks.h"
#include "platform/views/SvgWriter.h"

namespace {
constexpr int kMargin = 4;
constexpr int kGap = 3;
constexpr int kTickLength = 4;
constexpr int kPadding = 3;
const QColor kGridColor(0xE0, 0xE0, 0xE0);
const QColor kAxisColor(0x80, 0x80, 0x80);
const QColor kLineColor(0xD0, 0x00, 0x00);
const QColor kCursorA(0x00, 0x50, 0xD0);
const QColor kCursorB(0x00, 0x80, 0x30);
const QColor kMarked(0xE0, 0x70, 0x00);

// Picks the smallest 1, 2 or 5 times a power of ten that is at least a sixth of the span. A span
// of 100 gives 16.7, so 10 is too small and 20 is taken.
double ValueStep(double span) {
    const double rough = span / 6;
    // Labels are printed without decimals, so a step below 1 would repeat them. This also keeps a
    // zero span away from the logarithm.
    if (rough <= 1) return 1;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double factor : {1.0, 2.0, 5.0})
        if (rough <= factor * power) return factor * power;
    // Reached when the sixth lies between 5 and 10 times the power: a span of 420 gives 70, past
    // 50, so the step is 100.
    return 10 * power;
}

QColor MarkColor(TraceHistory::MarkKind kind) {
    switch (kind) {
        case TraceHistory::MarkKind::BoardLost:
        case TraceHistory::MarkKind::PortClosed:
            return QColor(0xC0, 0x60, 0x00);
        case TraceHistory::MarkKind::BoardBack:
        case TraceHistory::MarkKind::PortOpened:
            return QColor(0x00, 0x90, 0x90);
        case TraceHistory::MarkKind::Other:
            break;
    }
    // Sits after the switch, which has no default, so a kind that matches no case is grey too.
    return QColor(0x70, 0x70, 0x70);
}

// ReadoutText cuts 12 characters from position 11 of this result to get the time of day, so the
// two must change together.
std::string LocalClock(int64_t unixMs) {
    int64_t seconds = 0;
    int ms = 0;
    SplitUnixMs(unixMs, seconds, ms);
    return FormatIsoTime(Clocks::LocalTimeAt(seconds), ms);
}
}  // namespace

TraceView::TraceView(QWidget* parent) : QWidget(parent) {
    m_frame.setSingleShot(true);
    connect(&m_frame, &QTimer::timeout, this, [this] {
        // Raised just around Flush, so DrawnForStream is true while OnDrawn runs for a stream's
        // frame and false again once the frame is over.
        m_forStream = true;
        Flush();
        m_forStream = false;
    });
    setObjectName("TraceView");
    // Qt no longer clears the background first, so each paint must cover the whole widget; m_base
    // does, because Render fills its area with white.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves arrive only while a button is down and the readout could not follow
    // the mouse.
    setMouseTracking(true);
    setMinimumSize(200, 120);
}

void TraceView::SetHistory(const TraceHistory* history) {
    m_history = history;
    // The index belongs to the previous history and would point at an unrelated value in the new
    // one.
    m_read.reset();
    StateChanged();
}

void TraceView::SetTimeForm(TimeTicks::Form form) {
    m_form = form;
    StateChanged();
}

void TraceView::Changed() {
    // The frame already due reads the history when it draws, so values added until then are
    // included and many calls cost one drawing.
    if (m_frame.isActive()) return;
    // Waits out the rest of the frame time: 12 ms after the last drawing the timer gets 18 ms,
    // after 50 ms it gets 0 and fires at the next turn of the event loop. Before the first drawing
    // the full interval counts as passed.
    const qint64 since = m_drawn.isValid() ? m_drawn.elapsed() : kFrameMs;
    m_frame.start(int(std::max<qint64>(0, kFrameMs - since)));
}

void TraceView::StateChanged() {
    // Nothing is drawn here, so several changes in one turn end in a single drawing at the paint.
    m_stale = true;
    update();
}

void TraceView::Flush() {
    // A frame still waiting would only repeat the drawing made now.
    m_frame.stop();
    // Set before the visibility test, so a hidden view still knows to redraw at its first paint.
    m_stale = true;
    // A closed window draws when it is shown again, not on every tick of a stream meanwhile.
    if (!isVisible()) return;
    // Drawn now rather than at the paint, so what the panel and a test read is current.
    DrawBase();
    update();
}

void TraceView::DrawBase() {
    const qreal ratio = devicePixelRatioF();
    // The pixmap is measured in device pixels: a 400 by 300 widget at ratio 1.5 needs 600 by 450.
    // It is kept until the size or the ratio changes.
    if (m_base.size() != size() * ratio || m_base.devicePixelRatio() != ratio) {
        m_base = QPixmap(size() * ratio);
        m_base.setDevicePixelRatio(ratio);
    }
    {
        // The enclosing block ends this painter before OnDrawn runs and before the pixmap is
        // itself drawn from.
        QPainter base(&m_base);
        base.setFont(font());
        Render(base, rect());
    }
    ++m_paints;
    // Restarts the clock from which Changed works out the wait for the next frame.
    m_drawn.start();
    // Cleared before OnDrawn, so a change made by that callback marks the drawing stale again and
    // is not lost.
    m_stale = false;
    // Has to follow Render, since the value under the mouse depends on the new m_shown and m_plot.
    UpdateRead();
    if (OnDrawn) OnDrawn();
}

void TraceView::Prepare(const QFontMetrics& metrics, const QRect& area) {
    // Room for the longest 32-bit number is reserved whatever the values are, so the plot's left
    // edge does not jump as labels grow.
    const int labelWidth = metrics.horizontalAdvance("-2147483648");
    const int textHeight = metrics.height();
    m_plotRect = QRect(
        QPoint(area.left() + kMargin + labelWidth + kGap + kTickLength, area.top() + kMargin + textHeight),
        QPoint(area.right() - kMargin, area.bottom() - kMargin - textHeight - kGap - kTickLength));
    // Width and height are distances between the first and last pixel, one less than the pixel
    // count, matching the scale in Render. The minimum of 1 keeps later divisions away from zero.
    m_plot =
        PlotArea{double(m_plotRect.left()), double(m_plotRect.top()),
                 double(std::max(1, m_plotRect.width() - 1)), double(std::max(1, m_plotRect.height() - 1))};
    const int columns = std::max(1, m_plotRect.width());
    const bool empty = !m_history || m_history->Empty();
    const double oldest = empty ? 0 : double(m_history->Time(m_history->First()));
    // Followed up to the newest value or mark, so a board lost after the last value shows.
    const double newest = m_history && m_history->NewestMs() ? double(*m_history->NewestMs()) : 0;
    double left = 0, right = 0;
    m_state.TimeSpan(oldest, newest, left, right);
    // Starts reversed so that the first value replaces both; with no value in view, ValueSpan
    // receives them still reversed.
    double low = INFINITY, high = -INFINITY;
    m_columns.clear();
    m_points.clear();
    m_pointsMode = false;
    if (!empty) {
        // A line through the points while there is room to tell them apart, extremes per column beyond.
        m_pointsMode = TraceDecimation::Points(*m_history, left, right, uint64_t(columns / 3), m_points);
        if (m_pointsMode) {
            // Points outside the times shown do not stretch the value range.
            for (const auto& p : m_points)
                if (p.unixMs >= left && p.unixMs <= right) {
                    low = std::min(low, double(p.value));
                    high = std::max(high, double(p.value));
                }
            // Still reversed means no point lies inside the span. All the points then set the
            // range, so a line crossing the plot between two outside points is scaled to fit.
            if (low > high)
                for (const auto& p : m_points) {
                    low = std::min(low, double(p.value));
                    high = std::max(high, double(p.value));
                }
        } else {
            m_columns = TraceDecimation::Columns(*m_history, left, right, columns);
            for (const auto& c : m_columns)
                if (c.count) {
                    // Empty columns are skipped because their extremes come from no value.
                    low = std::min(low, double(c.min));
                    high = std::max(high, double(c.max));
                }
        }
    }
    m_shown.left = left;
    m_shown.right = right;
    m_state.ValueSpan(low, high, m_shown.low, m_shown.high);

    const int64_t originMs = m_history ? m_history->OriginMs() : 0;
    // Each label gets its widest text plus 16 pixels, and at least 60: with 90 pixels per label, a
    // plot 600 wide allows 6 ticks. At least two are asked for.
    const int maxTicks =
        std::max(2, m_plotRect.width() / std::max(60, metrics.horizontalAdvance("00:00:00.000") + 16));
    m_timeTicks = TimeTicks::Make(left, right, maxTicks, m_form, originMs, &Clocks::LocalTimeAt);
    m_valueTicks.clear();
    const double step = ValueStep(m_shown.high - m_shown.low);
    // Multiplies a whole count by the step instead of adding steps up, so rounding errors do not
    // accumulate. From 13 to 95 the step is 20 and k starts at 1, giving 20, 40, 60 and 80. The
    // cap of 30 bounds the loop.
    for (double k = std::ceil(m_shown.low / step); k * step <= m_shown.high && m_valueTicks.size() < 30; ++k)
        m_valueTicks.push_back(k * step);

    // Statistics between the cursors, or over what is shown.
    double from = left, to = right;
    // Both cursors are needed, and they may stand in either order.
    if (m_state.CursorA() && m_state.CursorB()) {
        from = std::min(*m_state.CursorA(), *m_state.CursorB());
        to = std::max(*m_state.CursorA(), *m_state.CursorB());
    }
    if (empty) {
        m_stats = {};
        m_rangeFrom = m_rangeTo = 0;
    } else {
        m_rangeFrom = m_history->LowerBound(from);
        // The range ends before this index. Times are whole milliseconds, so a right edge of
        // 1000.4 searches from 1001 and still includes values at 1000.
        m_rangeTo = m_history->LowerBound(std::floor(to) + 1);
        m_stats = TraceStatistics::OfIndices(*m_history, m_rangeFrom, m_rangeTo, to - from);
    }
}

void TraceView::Render(QPainter& painter, const QRect& area) {
    const QFontMetrics metrics(painter.font());
    // Must come first, as everything below draws from what it stores. It also replaces the stored
    // spans and statistics when an image is being made.
    Prepare(metrics, area);
    painter.fillRect(area, Qt::white);
    const QRect plot = m_plotRect;
    // The scales below need at least two pixels each way; a smaller plot stays a white area.
    if (plot.width() < 2 || plot.height() < 2) return;
    const TraceBox box = m_shown;
    // The left time falls on the first pixel and the right time on the last. For 0 to 1000 ms on a
    // plot starting at 80 and 501 wide, 500 ms lands at 330.
    const auto xOf = [&](double ms) {
        return plot.left() + (ms - box.left) / (box.right - box.left) * (plot.width() - 1);
    };
    // Measured down from the high value, because pixel rows grow downwards.
    const auto yOf = [&](double v) {
        return plot.top() + (box.high - v) / (box.high - box.low) * (plot.height() - 1);
    };
    const int textHeight = metrics.height();

    // Grid, ticks and labels.
    for (double tick : m_valueTicks) {
        const int y = int(std::lround(yOf(tick)));
        painter.setPen(kGridColor);
        painter.drawLine(plot.left() + 1, y, plot.right(), y);
        painter.setPen(kAxisColor);
        painter.drawLine(plot.left() - kTickLength, y, plot.left(), y);
        painter.setPen(Qt::black);
        // Adding 0.0 turns a negative zero, which rounding up a small negative tick count can
        // give, into plain zero, so the label does not read "-0".
        QStaticText& label = Label(QString::number(tick + 0.0, 'f', 0));
        // Laid out for this painter's font before size() is used to align it.
        label.prepare(QTransform(), painter.font());
        painter.drawStaticText(
            QPointF(plot.left() - kTickLength - kGap - label.size().width(), y - label.size().height() / 2),
            label);
    }
    for (const auto& tick : m_timeTicks) {
        const int x = int(std::lround(xOf(tick.unixMs)));
        painter.setPen(kGridColor);
        painter.drawLine(x, plot.top(), x, plot.bottom() - 1);
        painter.setPen(kAxisColor);
        painter.drawLine(x, plot.bottom(), x, plot.bottom() + kTickLength);
        painter.setPen(Qt::black);
        QStaticText& label = Label(QString::fromStdString(tick.label));
        label.prepare(QTransform(), painter.font());
        painter.drawStaticText(QPointF(x - label.size().width() / 2, plot.bottom() + kTickLength + kGap),
                               label);
    }
    painter.setPen(kAxisColor);
    painter.drawLine(plot.left(), plot.top(), plot.left(), plot.bottom());
    painter.drawLine(plot.left(), plot.bottom(), plot.right(), plot.bottom());

    painter.save();
    // Points beyond the shown times would otherwise run over the axes and labels. The clip is
    // lifted afterwards because the marks' text stands above the plot.
    painter.setClipRect(plot);
    painter.setPen(QPen(kLineColor, 0));
    if (m_pointsMode) {
        QVector<QPointF> line;
        line.reserve(qsizetype(m_points.size()));
        for (const auto& p : m_points) line.append(QPointF(xOf(double(p.unixMs)), yOf(p.value)));
        if (line.size() == 1)
            painter.drawPoint(line.front());
        else if (line.size() > 1)
            painter.drawPolyline(line.data(), int(line.size()));
        // Points far enough apart are marked, so the operator sees where the values are.
        if (m_points.size() > 1 &&
            std::fabs(line.back().x() - line.front().x()) / double(line.size() - 1) >= 8) {
            // The test is on the average gap: 51 points across 500 pixels are 10 apart and get
            // squares, 101 are 5 apart and do not.
            painter.setBrush(kLineColor);
            for (const QPointF& p : line) painter.drawRect(QRectF(p.x() - 2, p.y() - 2, 4, 4));
            painter.setBrush(Qt::NoBrush);
        }
    } else {
        QVector<QLine> lines;
        lines.reserve(qsizetype(m_columns.size() * 2));
        // Where the last column with values ended. The join runs from its last value to the next
        // column's first, so the line follows the values in time order.
        std::optional<QPoint> previous;
        for (size_t c = 0; c < m_columns.size(); ++c) {
            const auto& col = m_columns[c];
            // Leaves `previous` as it is, so the line bridges columns without values.
            if (!col.count) continue;
            const int x = plot.left() + int(c);
            const int top = int(std::floor(yOf(col.max)));
            const int bottom = int(std::floor(yOf(col.min)));
            if (previous) lines.append(QLine(*previous, QPoint(x, int(std::floor(yOf(col.first))))));
            lines.append(QLine(x, top, x, bottom));
            previous = QPoint(x, int(std::floor(yOf(col.last))));
        }
        painter.drawLines(lines);
        // A column whose extremes fall on one pixel is that pixel, drawn however the line came out.
        for (size_t c = 0; c < m_columns.size(); ++c)
            if (m_columns[c].count) {
                const int x = plot.left() + int(c);
                const int top = int(std::floor(yOf(m_columns[c].max)));
                const int bottom = int(std::floor(yOf(m_columns[c].min)));
                if (top == bottom) painter.drawPoint(x, top);
            }
    }
    painter.restore();

    // Marks at their times, their text along the top.
    if (m_history)
        for (const auto& mark : m_history->Marks()) {
            // No clip is active here, so this test is what keeps marks off the axes.
            if (mark.unixMs < box.left || mark.unixMs > box.right) continue;
            const int x = int(std::lround(xOf(double(mark.unixMs))));
            painter.setPen(QPen(MarkColor(mark.kind), 1, Qt::DashLine));
            painter.drawLine(x, plot.top(), x, plot.bottom());
            painter.setPen(MarkColor(mark.kind));
            // Beside the line, on its left where the plot ends on its right.
            const QString text = QString::fromStdString(mark.text);
            const int w = metrics.horizontalAdvance(text);
            painter.drawText(QPoint(x + 2 + w > plot.right() ? x - 2 - w : x + 2, plot.top() - 2), text);
        }
    const auto cursor = [&](const std::optional<double>& at, const QColor& color, const char* name) {
        if (!at || *at < box.left || *at > box.right) return;
        const int x = int(std::lround(xOf(*at)));
        painter.setPen(QPen(color, 1));
        painter.drawLine(x, plot.top(), x, plot.bottom());
        painter.drawText(QPoint(x + 2, plot.top() + textHeight), name);
    };
    cursor(m_state.CursorA(), kCursorA, "A");
    cursor(m_state.CursorB(), kCursorB, "B");
    cursor(m_marked ? std::optional<double>(double(*m_marked)) : std::nullopt, kMarked, "log");
    if (!m_history || m_history->Empty()) {
        painter.setPen(kAxisColor);
        painter.drawText(plot, Qt::AlignCenter, "No values yet");
    }
    if (m_state.Held()) {
        const QString badge = "Held";
        const QRect r(plot.right() - metrics.horizontalAdvance(badge) - 2 * kPadding - 2, plot.top() + 2,
                      metrics.horizontalAdvance(badge) + 2 * kPadding, textHeight + 2);
        painter.fillRect(r, QColor(0xFF, 0xF2, 0xB0));
        painter.setPen(QColor(0x60, 0x50, 0x00));
        // A one pixel pen draws a rectangle one pixel wider and taller than given, hence the trim
        // to stay on the filled area.
        painter.drawRect(r.adjusted(0, 0, -1, -1));
        painter.drawText(r, Qt::AlignCenter, badge);
    }
}

void TraceView::paintEvent(QPaintEvent*) {
    // Catches what Flush left undone while hidden, and a size or screen ratio that no longer fits.
    // OnDrawn then runs from within the paint.
    if (m_stale || m_base.size() != size() * devicePixelRatioF()) DrawBase();
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_base);
    // Drawn over the copy, so dragging the band does not redraw the plot beneath it.
    if (m_zoomFrom && m_zoomTo) {
        painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
        painter.drawRect(QRectF(*m_zoomFrom, *m_zoomTo).normalized());
    }
    // The history may have changed since UpdateRead chose the index, so it is checked again before
    // use.
    if (m_read && m_history && *m_read >= m_history->First() && *m_read < m_history->End()) {
        const TraceBox& box = m_shown;
        const double x = m_plot.left + (double(m_history->Time(*m_read)) - box.left) /
                                           (box.right - box.left) * m_plot.width;
        const double y =
            m_plot.top + (box.high - m_history->Value(*m_read)) / (box.high - box.low) * m_plot.height;
        const QPointF p(std::clamp(x, m_plot.left, m_plot.left + m_plot.width),
                        std::clamp(y, m_plot.top, m_plot.top + m_plot.height));
        const QString text = QString::fromStdString(ReadoutText());
        const QRect size =
            fontMetrics().boundingRect(QRect(0, 0, 1000, 1000), Qt::AlignLeft | Qt::AlignTop, text);
        const double w = size.width() + 2 * kPadding + 1, h = size.height() + 2 * kPadding + 1;
        // The readout may cover the axes: it is placed within the whole widget, not just the plot.
        const PixelPoint corner = ChartViewState::PlaceReadout(
            {p.x(), p.y()}, w, h, PlotArea{0, 0, double(width()), double(height())});
        const QRect r(int(corner.x), int(corner.y), int(w), int(h));
        painter.setPen(Qt::black);
        painter.drawEllipse(p, 3, 3);
        painter.fillRect(r, Qt::white);
        painter.setPen(kAxisColor);
        painter.drawRect(r.adjusted(0, 0, -1, -1));
        painter.setPen(Qt::black);
        painter.drawText(r.adjusted(kPadding, kPadding, -kPadding, -kPadding), Qt::AlignLeft | Qt::AlignTop,
                         text);
    }
}

void TraceView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    StateChanged();
}

QStaticText& TraceView::Label(const QString& text) {
    // Moving time labels would grow the cache without end. It is emptied before the lookup, so the
    // reference returned stays valid until a later call clears the map.
    if (m_labels.size() > 400) m_labels.clear();
    auto [it, made] = m_labels.try_emplace(text, text);
    if (made) it->second.setTextFormat(Qt::PlainText);
    return it->second;
}

// Three lines, with the index counted from 1: value 7 at index 41, 12345 ms after the origin,
// reads "7", then the clock time with "(12.345 s)", then "value 42 of the trace". Empty when the
// index is no longer held.
std::string TraceView::ReadoutText() const {
    if (!m_read || !m_history || *m_read < m_history->First() || *m_read >= m_history->End()) return {};
    const int64_t t = m_history->Time(*m_read);
    char elapsed[48];
    std::snprintf(elapsed, sizeof elapsed, "%.3f s", double(t - m_history->OriginMs()) / 1000);
    return std::to_string(m_history->Value(*m_read)) + "\n" + LocalClock(t).substr(11, 12) + " (" + elapsed +
           ")\nvalue " + std::to_string(*m_read + 1) + " of the trace";
}

void TraceView::UpdateRead() {
    m_read.reset();
    // No value is read during a zoom or pan drag.
    if (!m_mouse || !m_history || m_history->Empty() || m_zoomFrom || m_panAt) return;
    if (!m_plot.Contains(m_mouse->x(), m_mouse->y())) return;
    const double t =
        m_shown.left + (m_mouse->x() - m_plot.left) / m_plot.width * (m_shown.right - m_shown.left);
    // Finds the first value at or after the mouse's time, then steps back if there is none or the
    // one before is nearer. With values at 100 and 110, a mouse at 104 reads 100; at 105 the tie
    // goes to 110.
    uint64_t k = m_history->LowerBound(std::round(t));
    if (k == m_history->End() ||
        (k > m_history->First() && t - double(m_history->Time(k - 1)) < double(m_history->Time(k)) - t))
        --k;
    // Only a value inside the times shown is read.
    const double at = double(m_history->Time(k));
    if (at < m_shown.left || at > m_shown.right) return;
    m_read = k;
}

TraceViewState::Area TraceView::AreaAt(QPointF at) const {
    // Tested first, so the corner below the value axis counts as that axis. Anything above or
    // right of the plot counts as the plot.
    if (at.x() < m_plot.left) return TraceViewState::Area::ValueAxis;
    if (at.y() > m_plot.top + m_plot.height) return TraceViewState::Area::TimeAxis;
    return TraceViewState::Area::Plot;
}

void TraceView::mousePressEvent(QMouseEvent* e) {
    setFocus(Qt::MouseFocusReason);
    if (e->button() == Qt::LeftButton) {
        m_zoomFrom = e->position();
        m_zoomTo = e->position();
    } else if (e->button() == Qt::RightButton) {
        m_panAt = e->position();
    }
    // With a drag begun, this clears the readout.
    UpdateRead();
    update();
}

void TraceView::mouseMoveEvent(QMouseEvent* e) {
    m_mouse = e->position();
    if (m_zoomFrom) m_zoomTo = e->position();
    if (m_panAt) {
        const QPointF d = e->position() - *m_panAt;
        // Moves the start along, so each event pans by the distance since the one before and not
        // by the whole drag again.
        m_panAt = e->position();
        m_state.Pan(d.x(), d.y(), m_shown, m_plot);
        // Only panning alters the drawing itself; other moves repaint the band and readout over
        // the kept pixmap.
        m_stale = true;
    }
    UpdateRead();
    update();
}

void TraceView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && m_zoomFrom) {
        const QPointF from = *m_zoomFrom;
        // Both ends are cleared before UpdateRead below, which gives no value while a zoom drag is
        // open.
        m_zoomFrom.reset();
        m_zoomTo.reset();
        const auto drag = m_state.EndZoomDrag({from.x(), from.y()}, {e->position().x(), e->position().y()},
                                              m_shown, m_plot);
        if (drag == ChartViewState::Drag::Click && m_plot.Contains(from.x(), from.y())) {
            const double t =
                m_shown.left + (from.x() - m_plot.left) / m_plot.width * (m_shown.right - m_shown.left);
            if (e->modifiers() & Qt::ShiftModifier)
                m_state.SetCursorB(t);
            else
                m_state.SetCursorA(t);
            // Refreshes the read value at the click, so the callback gets the value nearest to it,
            // or none.
            m_mouse = e->position();
            UpdateRead();
            if (OnCursorPlaced) OnCursorPlaced(t, m_read);
        }
        StateChanged();
    } else if (e->button() == Qt::RightButton) {
        m_panAt.reset();
        StateChanged();
    }
}

void TraceView::leaveEvent(QEvent* e) {
    QWidget::leaveEvent(e);
    m_mouse.reset();
    m_read.reset();
    // The readout is not part of m_base, so a repaint without a new drawing removes it.
    update();
}

void TraceView::wheelEvent(QWheelEvent* e) {
    // Qt reports 120 for one notch of a common wheel; finer devices send less, so 60 is half a
    // step.
    const double steps = e->angleDelta().y() / 120.0;
    // A purely sideways scroll is passed on to the parent.
    if (steps == 0) return e->ignore();
    m_state.Wheel(steps, {e->position().x(), e->position().y()}, AreaAt(e->position()), m_shown, m_plot);
    StateChanged();
    e->accept();
}

void TraceView::keyPressEvent(QKeyEvent* e) {
    using Key = TraceViewState::Key;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    std::optional<Key> key;
    switch (e->key()) {
        case Qt::Key_Space:
            // Space kept down sends Hold once, and its repeats are swallowed.
            if (e->isAutoRepeat()) return e->accept();
            key = Key::Hold;
            break;
        case Qt::Key_Escape:
            key = Key::Reset;
            break;
        case Qt::Key_Left:
            // Ctrl is tested before Shift, so with both down cursor A moves.
            key = ctrl ? Key::CursorALeft : shift ? Key::CursorBLeft : Key::PanLeft;
            break;
        case Qt::Key_Right:
            key = ctrl ? Key::CursorARight : shift ? Key::CursorBRight : Key::PanRight;
            break;
        case Qt::Key_Plus:
        case Qt::Key_Equal:
        case Qt::Key_Up:
            key = Key::ZoomIn;
            break;
        case Qt::Key_Minus:
        case Qt::Key_Down:
            key = Key::ZoomOut;
            break;
        case Qt::Key_A:
            key = Key::CursorA;
            break;
        case Qt::Key_B:
            key = Key::CursorB;
            break;
        case Qt::Key_Delete:
            key = Key::ClearCursors;
            break;
        case Qt::Key_Home:
            if (m_history && !m_history->Empty())
                m_state.ShowOldest(double(m_history->Time(m_history->First())), m_shown);
            StateChanged();
            return e->accept();
        case Qt::Key_End:
            m_state.Reset();
            StateChanged();
            return e->accept();
        default:
            break;
    }
    // Keys without a meaning here go to the base class, which lets the parent have them.
    if (!key) return QWidget::keyPressEvent(e);
    std::optional<PixelPoint> at;
    // The key gets the mouse position only when it is over the plot; otherwise `at` stays empty.
    if (m_mouse && m_plot.Contains(m_mouse->x(), m_mouse->y())) at = PixelPoint{m_mouse->x(), m_mouse->y()};
    // Copies taken before Press, to tell afterwards whether a cursor was placed or moved.
    const auto a = m_state.CursorA();
    const auto b = m_state.CursorB();
    if (m_state.Press(*key, at, m_shown, m_plot)) StateChanged();
    if (OnCursorPlaced) {
        // Clearing the cursors reports nothing, since an empty cursor fails the first test. At
        // most one call is made, A before B.
        if (m_state.CursorA() && m_state.CursorA() != a)
            OnCursorPlaced(*m_state.CursorA(), std::nullopt);
        else if (m_state.CursorB() && m_state.CursorB() != b)
            OnCursorPlaced(*m_state.CursorB(), std::nullopt);
    }
    e->accept();
}

void TraceView::SetMarkedTime(std::optional<int64_t> unixMs) {
    m_marked = unixMs;
    if (unixMs && (double(*unixMs) < m_shown.left || double(*unixMs) > m_shown.right)) {
        // Keeps the width and the value range and centres on the mark: with 0 to 10000 shown, a
        // mark at 25000 holds 20000 to 30000. A mark already in view leaves the span alone.
        const double half = (m_shown.right - m_shown.left) / 2;
        m_state.Hold(TraceBox{double(*unixMs) - half, double(*unixMs) + half, m_shown.low, m_shown.high});
    }
    StateChanged();
}

std::string TraceView::ImageBytes(ImageFormat format) {
    QByteArray bytes;
    if (format == ImageFormat::Png) {
        const qreal ratio = devicePixelRatioF();
        // Sized in device pixels like m_base, so the picture is as sharp as the screen. Render's
        // white fill covers the uninitialised image.
        QImage image(size() * ratio, QImage::Format_RGB32);
        image.setDevicePixelRatio(ratio);
        {
            // The block ends the painter before the image is saved.
            QPainter painter(&image);
            painter.setFont(font());
            Render(painter, rect());
        }
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    } else {
        // The same Render draws the vector form, so both formats share one layout and omit the
        // readout and drag band, which paintEvent adds.
        bytes = WriteSvg(size(), logicalDpiX(), "Trace", [&](QPainter& painter) {
            painter.setFont(font());
            Render(painter, rect());
        });
    }
    return bytes.toStdString();
}
