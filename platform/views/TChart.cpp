/*
 * Draws a line chart with a left axis and lets the mouse and keys read, zoom and hold it. A change
 * to the series asks for a display tick; the tick runs Flush, which copies the values into
 * m_drawn, and Layout then derives the shown box, ticks, badge and plot area and marks the
 * canvas's picture stale. The next paint event redraws that picture through Paint and lays the
 * readout and zoom band over it. Input steps run inside Track, which repaints just the overlays
 * they moved. While the view is held, Flush leaves the copied values alone, so the series can go
 * on changing underneath. SVG export runs the same Paint on the same m_drawn.
 */
#include "platform/views/TChart.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QRegion>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "display/ChartReadout.h"
#include "display/LineClip.h"
#include "platform/eventloop/Clocks.h"
#include "platform/eventloop/Exception.h"
#include "platform/views/ChartTexts.h"
#include "platform/views/SvgWriter.h"

namespace {
// The colour is 0xRRGGBB, so 0xFF0000 is red. The masks drop higher bits, such as the one set in
// clTeeColor.
QColor FromRgb(uint32_t rgb) {
    return QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// 1, 2 or 5 times a power of ten, for about five labels; never below 1, as the values are integers.
double TickStep(double span) {
    // A span of 24 gives 4.8, whose power is 1, and the first factor that reaches it is 5. A span
    // of 1200 gives 240, power 100, and so 500.
    const double rough = span / 5;
    if (rough <= 1) return 1;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double factor : {1.0, 2.0, 5.0})
        if (rough <= factor * power) return factor * power;
    // Reached when the rough step is above 5 times its power: a span of 37 gives 7.4, and so a
    // step of 10.
    return 10 * power;
}

QString TickLabel(double value) {
    // The loop in Layout starts at a negative zero when the low end lies less than one step below
    // zero, as ceil(-0.5) is -0.0.
    return QString::number(value + 0.0, 'f', 0);  // + 0.0: no "-0"
}

constexpr int kMargin = 2;
constexpr int kGap = 3;
constexpr int kTickLength = 4;
constexpr int kMarkerRadius = 3;
constexpr int kReadoutPadding = 3;
const QColor kGridColor(0xD8, 0xD8, 0xD8);
const QColor kAxisColor(0x80, 0x80, 0x80);

// `texts`, where given, lays out and keeps the labels; an SVG gets them as plain text.
QRect PlotRect(const QFontMetrics& metrics, const QRect& area, const TChart::Drawing& drawn,
               const QString& title, ChartTexts* texts) {
    // The widest label decides where the plot begins, so the ticks must be settled before this is
    // called.
    int labelWidth = 0;
    for (double tick : drawn.ticks) {
        const QString label = TickLabel(tick);
        labelWidth = std::max(labelWidth, texts ? texts->Width(label) : metrics.horizontalAdvance(label));
    }
    const int titleHeight = title.isEmpty() ? 0 : metrics.height();
    const int half = metrics.height() / 2;
    // From the left come margin, title, gap, labels, gap and tick mark: with no title and labels
    // 20 wide, the plot starts at 2 + 0 + 3 + 20 + 3 + 4 = 32. Half a text line is left free above
    // and below, because a label at the very top or bottom is centred on its tick and sticks out
    // that far.
    return QRect(QPoint(area.left() + kMargin + titleHeight + kGap + labelWidth + kGap + kTickLength,
                        area.top() + kMargin + half),
                 QPoint(area.right() - kMargin, area.bottom() - kMargin - half));
}

// Turns a pixel rectangle into the distance between its first and last pixel: a plot from 32 that
// is 101 wide ends at 132, which is 32 + 100. The lower bound of 1 keeps the area from having no
// extent when the control is tiny.
PlotArea AreaOf(const QRect& plot) {
    return {double(plot.left()), double(plot.top()), double(std::max(1, plot.width() - 1)),
            double(std::max(1, plot.height() - 1))};
}

ChartBox BoxOf(const TChart::Drawing& drawn) {
    return {drawn.left, drawn.right, drawn.low, drawn.high};
}

// Sits in the plot's upper right corner, two pixels in from its edges, and grows to the left with
// the text.
QRect BadgeRect(const QFontMetrics& metrics, const QRect& plot, const QString& badge) {
    const int width = metrics.horizontalAdvance(badge) + 2 * kReadoutPadding;
    const int height = metrics.height() + 2;
    return QRect(plot.right() - width - 2, plot.top() + 2, width, height);
}

void Paint(QPainter& painter, const QRect& area, const TChart::Drawing& drawn, const QString& title,
           ChartTexts* texts) {
    // The whole area is filled first, which the canvas relies on when it declares its paint event
    // opaque.
    painter.fillRect(area, Qt::white);
    const QFontMetrics metrics(painter.font());
    if (texts) texts->UseFont(painter.font());
    const QRect plot = PlotRect(metrics, area, drawn, title, texts);
    // A control too small for a plot shows just the white ground.
    if (plot.width() < 2 || plot.height() < 2) return;
    const int titleHeight = title.isEmpty() ? 0 : metrics.height();
    const int half = metrics.height() / 2;
    // PlotRect's sum solved for the label width, so a term added there must be taken off here too.
    // In the example of 32 there: 32 - 4 - 3 - (2 + 0 + 3) = 20.
    const int labelWidth = plot.left() - kTickLength - kGap - (area.left() + kMargin + titleHeight + kGap);
    const ChartBox box = BoxOf(drawn);
    const PlotArea at = AreaOf(plot);

    for (double tick : drawn.ticks) {
        // Only the height is wanted, so the box's left edge serves as the x. Rounding to a whole
        // pixel keeps grid line, tick mark and label on the same row.
        const int y = static_cast<int>(std::lround(ChartViewState::ToPixels(box, at, box.left, tick).y));
        painter.setPen(kGridColor);
        painter.drawLine(plot.left() + 1, y, plot.right(), y);
        painter.setPen(kAxisColor);
        painter.drawLine(plot.left() - kTickLength, y, plot.left(), y);
        painter.setPen(Qt::black);
        // Until the end of the loop body `box` is the label's rectangle and hides the chart's box,
        // so the tick's height has to be worked out above it.
        const QRect box(plot.left() - kTickLength - kGap - labelWidth, y - half, labelWidth,
                        metrics.height());
        if (texts)
            texts->DrawRightAligned(painter, box, TickLabel(tick));
        else
            painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, TickLabel(tick));
    }
    painter.setPen(kAxisColor);
    painter.drawLine(plot.left(), plot.top(), plot.left(), plot.bottom());
    if (titleHeight > 0) {
        painter.save();
        painter.setPen(Qt::black);
        painter.translate(area.left() + kMargin, plot.center().y());
        painter.rotate(-90);
        // After the turn by -90 degrees x runs up the screen and y to the right, so this rectangle
        // spans the plot's height around its centre and is one text line deep. The restore below
        // is needed because the line is drawn in unturned coordinates.
        const QRect box(-plot.height() / 2, 0, plot.height(), titleHeight);
        if (texts)
            texts->DrawCentred(painter, box, title);
        else
            painter.drawText(box, Qt::AlignCenter, title);
        painter.restore();
    }

    // Cut at the shown box in data units, so a value beyond it leaves the plot at its edge; a value
    // that is not a number breaks the line rather than bending it off the plot.
    painter.setPen(QPen(FromRgb(drawn.color), 1));
    for (const auto& run : ClipLine(drawn.xs, drawn.ys, box)) {
        QPolygonF line;
        line.reserve(static_cast<qsizetype>(run.size()));
        for (const auto& [x, y] : run) {
            const PixelPoint p = ChartViewState::ToPixels(box, at, x, y);
            line.append(QPointF(p.x, p.y));
        }
        // A polyline of one point has no segment and would leave no mark, so a lone value, such as
        // one between two that are not numbers, is drawn as a dot.
        if (line.size() == 1)
            painter.drawPoint(line.front());
        else
            painter.drawPolyline(line);
    }

    // Drawn after the line so that the line cannot cover it. It belongs to the picture, not to the
    // overlays, so a saved image of a held chart carries it as well.
    if (!drawn.badge.empty()) {
        const QString badge = QString::fromStdString(drawn.badge);
        const QRect r = BadgeRect(metrics, plot, badge);
        painter.fillRect(r, QColor(0xFF, 0xF2, 0xB0));
        painter.setPen(QColor(0x60, 0x50, 0x00));
        // With a one-pixel pen drawRect reaches one pixel past the rectangle's width and height;
        // the shrunk rectangle keeps the frame on the filled ground.
        painter.drawRect(r.adjusted(0, 0, -1, -1));
        painter.setPen(Qt::black);
        painter.drawText(r, Qt::AlignCenter, badge);
    }
}

// Four thin strips along a rectangle's edges: all a dragged outline changes.
QRegion Outline(const QRect& r) {
    // No band is being dragged, so there is nothing to repaint.
    if (r.isNull()) return {};
    // Grown by a pixel because drawRect sets its right and bottom lines just past the rectangle.
    // For a band from x = 10 to 20 the right strip covers 19 to 21, and the line falls on 21.
    const QRect o = r.adjusted(-1, -1, 1, 1);
    QRegion region(QRect(o.left(), o.top(), o.width(), 3));
    region += QRect(o.left(), o.bottom() - 2, o.width(), 3);
    region += QRect(o.left(), o.top(), 3, o.height());
    region += QRect(o.right() - 2, o.top(), 3, o.height());
    return region;
}

// A drag may run up or to the left, so the corners come in either order and are put right by
// normalized().
QRect Band(PixelPoint from, PixelPoint to) {
    return QRect(QPoint(int(std::lround(from.x)), int(std::lround(from.y))),
                 QPoint(int(std::lround(to.x)), int(std::lround(to.y))))
        .normalized();
}
}  // namespace

// The control: hands mouse and keys to the chart's input and paints it. The drawing without the readout is
// kept as a picture, so moving the mouse repaints only the readout's old and new places.
class ChartCanvas : public QWidget {
public:
    // Runs before the chart's own members exist, as TChart creates the canvas for its base class;
    // so the constructor may keep the reference but must not use the chart.
    ChartCanvas(TChart& chart, QWidget* parent) : QWidget(parent), m_chart(chart) {
        // The kept picture covers each exposed pixel, so Qt need not clear the background first.
        setAttribute(Qt::WA_OpaquePaintEvent);
        // A click brings the focus, so Space and the arrows work the chart the operator just pointed at.
        setFocusPolicy(Qt::StrongFocus);
        // Without tracking Qt reports moves only while a button is down, and the readout could not
        // follow a free mouse.
        setMouseTracking(true);
    }

    // Layout calls this after it has rewritten m_drawn. The picture itself is redrawn in the next
    // paint event, so several changes before it cost one drawing.
    void Changed() {
        m_stale = true;
        update();
    }
    // What the overlays cover now: the readout with its marker, and the band being dragged.
    QRegion Overlays() const {
        QRegion region = Outline(BandRect());
        if (const auto readout = Readout()) region += readout->bounds;
        return region;
    }
    // Set around grab(), which renders through paintEvent, to leave the overlays out of the image.
    void SetForImage(bool forImage) { m_forImage = forImage; }

protected:
    bool event(QEvent* e) override {
        // A right press may become a pan: the menu waits for the release to show there was no drag.
        if (e->type() == QEvent::ContextMenu && m_chart.m_input.RightPressed() &&
            static_cast<QContextMenuEvent*>(e)->reason() == QContextMenuEvent::Mouse) {
            // Swallowed here, the request is made again by mouseReleaseEvent if the input says so.
            // A menu asked for by the keyboard has another reason and passes through.
            e->accept();
            return true;
        }
        return QWidget::event(e);
    }
    void paintEvent(QPaintEvent* e) override {
        const qreal ratio = devicePixelRatioF();
        // The picture is kept in device pixels: a control of 400 by 300 at a ratio of 1.5 needs
        // 600 by 450. A resize or a move to a screen with another ratio therefore discards it.
        if (m_base.size() != size() * ratio || m_base.devicePixelRatio() != ratio) {
            m_base = QPixmap(size() * ratio);
            m_base.setDevicePixelRatio(ratio);
            m_stale = true;
        }
        if (m_stale) {
            // This painter must end before the picture is drawn below, which the block's scope
            // sees to. The font is the widget's, the same that Layout measures with, so the line
            // drawn here agrees with m_plot.
            QPainter base(&m_base);
            base.setFont(font());
            Paint(base, rect(), m_chart.Drawn(), QString::fromStdString(m_chart.LeftAxisTitle()),
                  m_chart.m_texts.get());
            m_stale = false;
        }
        QPainter painter(this);
        const QRect exposed = e->rect();
        // The target is in widget coordinates and the source in device pixels: at a ratio of 2,
        // the 20 by 20 pixels at (10, 10) come from the 40 by 40 at (20, 20).
        painter.drawPixmap(exposed, m_base, QRectF(exposed.topLeft() * ratio, exposed.size() * ratio));
        if (m_forImage) return;
        if (const QRect band = BandRect(); !band.isNull()) {
            painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(band);
        }
        if (const auto readout = Readout(); readout && readout->bounds.intersects(exposed)) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(Qt::black, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(readout->point, kMarkerRadius, kMarkerRadius);
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.fillRect(readout->box, Qt::white);
            painter.setPen(kAxisColor);
            painter.drawRect(readout->box.adjusted(0, 0, -1, -1));
            painter.setPen(Qt::black);
            painter.drawText(
                readout->box.adjusted(kReadoutPadding, kReadoutPadding, -kReadoutPadding, -kReadoutPadding),
                Qt::AlignLeft | Qt::AlignTop, readout->text);
        }
    }
    // A new size moves the plot area and the scale but not the values, so Layout is enough and
    // nothing is copied from the series.
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        m_chart.Layout();
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton && e->button() != Qt::RightButton)
            return QWidget::mousePressEvent(e);
        Track([&] { m_chart.m_input.MousePress(e->button() == Qt::LeftButton, At(e)); });
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        Track([&] {
            m_chart.m_input.MouseMove(e->buttons() & Qt::LeftButton, e->buttons() & Qt::RightButton, At(e));
        });
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton && e->button() != Qt::RightButton)
            return QWidget::mouseReleaseEvent(e);
        bool menu = false;
        Track([&] { menu = m_chart.m_input.MouseRelease(e->button() == Qt::LeftButton, At(e)); });
        // Takes the place of the menu event that event() held back at the press, and comes after
        // Track so that the overlays' repaint has already been asked for.
        if (menu) emit customContextMenuRequested(e->position().toPoint());
    }
    void leaveEvent(QEvent* e) override {
        QWidget::leaveEvent(e);
        Track([&] { m_chart.m_input.MouseLeave(); });
    }
    void keyPressEvent(QKeyEvent* e) override {
        // A held Space is one switch, not a flicker between held and running.
        if (e->key() == Qt::Key_Space && e->isAutoRepeat()) return e->accept();
        bool handled = false;
        Track([&] { handled = m_chart.m_input.KeyPress(e->key()); });
        // The base class ignores the key, which lets the parent widget have it.
        if (!handled) QWidget::keyPressEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override {
        QWidget::focusOutEvent(e);
        Track([&] { m_chart.m_input.FocusOut(); });
    }

private:
    struct ReadoutPlace {
        QPoint point;
        QRect box;
        // The box and the marker together: what must be repainted when the readout appears, moves
        // or goes.
        QRect bounds;
        QString text;
    };

    static PixelPoint At(const QMouseEvent* e) { return {e->position().x(), e->position().y()}; }

    // Runs an input step and repaints what it changed of the overlays; a change of the drawing
    // itself has already asked for a whole repaint.
    template <class Step>
    void Track(Step&& step) {
        // Both regions are needed, the old one to wipe the overlays away and the new one to draw
        // them. The step must therefore run between the two calls.
        const QRegion before = Overlays();
        step();
        const QRegion after = Overlays();
        if (before != after) update(before + after);
    }

    QRect BandRect() const {
        const ChartInput& input = m_chart.m_input;
        // A band exists only while the input has both ends of the drag.
        if (!input.ZoomFrom() || !input.ZoomTo()) return {};
        return Band(*input.ZoomFrom(), *input.ZoomTo());
    }

    std::optional<ReadoutPlace> Readout() const {
        const auto index = m_chart.ReadPoint();
        if (!index) return std::nullopt;
        const TChart::Drawing& drawn = m_chart.Drawn();
        const size_t k = static_cast<size_t>(*index);
        if (k >= drawn.xs.size()) return std::nullopt;
        const PlotArea& plot = m_chart.Plot();
        const ChartBox box = BoxOf(drawn);
        PixelPoint p = ChartViewState::ToPixels(box, plot, drawn.xs[k], drawn.ys[k]);
        // Checked before the clamp, which passes a NaN through unchanged and would leave lround
        // without a meaningful result.
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
        // A point beyond the shown range is read at the plot's edge.
        p.x = std::clamp(p.x, plot.left, plot.left + plot.width);
        p.y = std::clamp(p.y, plot.top, plot.top + plot.height);
        ReadoutPlace place;
        place.text = QString::fromStdString(m_chart.ReadoutText());
        const QFontMetrics metrics(font());
        // The large rectangle gives the text room for several lines without limiting it; the
        // alignment is the one paintEvent draws with.
        const QRect textSize =
            metrics.boundingRect(QRect(0, 0, 1000, 1000), Qt::AlignLeft | Qt::AlignTop, place.text);
        // Padding on both sides and a spare pixel: text 60 wide gives a box of 67, of which
        // paintEvent leaves 61 to the text.
        const double width = textSize.width() + 2 * kReadoutPadding + 1;
        const double height = textSize.height() + 2 * kReadoutPadding + 1;
        // The box may use the whole control, not just the plot, so it can lie over the axis
        // labels.
        const PixelPoint corner = ChartViewState::PlaceReadout(
            p, width, height, PlotArea{0, 0, double(this->width()), double(this->height())});
        place.point = QPoint(int(std::lround(p.x)), int(std::lround(p.y)));
        place.box = QRect(int(std::lround(corner.x)), int(std::lround(corner.y)), int(width), int(height));
        // Two pixels more than the marker's radius take in its pen and smoothed edge; the square
        // is 11 by 11 around the point.
        const int r = kMarkerRadius + 2;
        place.bounds = place.box.united(QRect(place.point - QPoint(r, r), QSize(2 * r + 1, 2 * r + 1)));
        return place;
    }

    TChart& m_chart;
    QPixmap m_base;
    bool m_stale = true;
    bool m_forImage = false;
};

TFastLineSeries::TFastLineSeries(TComponent* AOwner) : TComponent(AOwner) {}

TFastLineSeries::~TFastLineSeries() {
    // Clears the chart's pointer to this series and asks for a redraw, so the line goes away with
    // it.
    SetParentChart(nullptr);
}

// The link is kept at both ends, so the old chart is released before m_chart is overwritten. Null
// just detaches.
void TFastLineSeries::SetParentChart(TChart* chart) {
    if (m_chart) {
        m_chart->m_series = nullptr;
        m_chart->Repaint();
    }
    m_chart = chart;
    if (m_chart) {
        m_chart->m_series = this;
        SetColor(m_color);
        m_chart->Repaint();
    }
}

int TFastLineSeries::AddXY(double x, double y, const std::string& label, uint32_t color) {
    // The upper bound puts a point behind those of equal x: adding 2 to 1, 2, 2, 4 gives index 3.
    // The search runs over the stored values, which must be ascending. The place is kept as an
    // index because Insert moves the values and may reallocate them.
    const auto at = std::upper_bound(XValues.Begin(), XValues.End(), x) - XValues.Begin();
    XValues.Insert(static_cast<size_t>(at), x);
    YValues.Insert(static_cast<size_t>(at), y);
    // Labels and colours go in at the same index, which keeps the four lists parallel.
    m_labels.insert(m_labels.begin() + at, label);
    m_colors.insert(m_colors.begin() + at, color);
    Repaint();
    return static_cast<int>(at);
}

void TFastLineSeries::Repaint() {
    if (m_chart) m_chart->Repaint();
}

void TFastLineSeries::SetColor(uint32_t rgb) {
    m_color = rgb;
    Repaint();
}

TChart::TChart(TComponent* AOwner)
    : TControl(AOwner, new ChartCanvas(*this, ParentWidget(AOwner))),
      m_texts(std::make_unique<ChartTexts>()),
      m_paintTick(Handle(), [this] { Flush(); }) {
    // Gives the chart a valid drawing before there is a series: a range of -1 to 1 with ticks at
    // -1, 0 and 1.
    Flush();
}

TChart::~TChart() {
    // A series that outlives the chart must not call it. The pointer is cleared directly, since
    // SetParentChart would also ask the dying chart for a repaint.
    if (m_series) m_series->m_chart = nullptr;
}

void TChart::SetLeftAxisTitle(const std::string& title) {
    m_leftAxisTitle = title;
    // The title takes its text height from the plot's width, so the plot area has to be worked out
    // again.
    Layout();
}

void TChart::Repaint() {
    m_paintTick.Request();
}

void TChart::Flush() {
    m_paintTick.Drawn();
    // Counts runs of Flush, held ones included, not Qt's paint events.
    ++m_paintUpdates;
    // Held, the drawing keeps its values; only the count of those that arrived since changes.
    if (!m_view.Held()) {
        Drawing& drawn = m_drawn;
        // Clearing keeps the capacity, so a series of steady length is copied on each tick without
        // new allocations.
        drawn.xs.clear();
        drawn.ys.clear();
        drawn.times.clear();
        if (m_series) {
            const int n = m_series->Count();
            drawn.xs.reserve(n);
            drawn.ys.reserve(n);
            drawn.times.reserve(n);
            for (int i = 0; i < n; ++i) {
                drawn.xs.push_back(m_series->XValues.Value(i));
                drawn.ys.push_back(m_series->YValues.Value(i));
                drawn.times.push_back(PointTime ? PointTime(i) : std::nullopt);
            }
            drawn.color = m_series->Color();
            // Belongs to the values just copied. If this is 100 and three more arrive before the
            // operator holds the chart, the hold still starts from 100, as those three are not on
            // the screen.
            m_shownShifts = m_series->YValues.Shifts();
        }
        double low = INFINITY;
        double high = -INFINITY;
        for (double y : drawn.ys)
            if (std::isfinite(y)) {
                low = std::min(low, y);
                high = std::max(high, y);
            }
        // Without a finite value the limits are still crossed; they become 0 here, and the next
        // step opens them to -1 and 1.
        if (low > high) low = high = 0;
        // The axis follows the values; a flat line gets a unit of room either side.
        if (high - low < 1e-9) {
            low -= 1;
            high += 1;
        }
        const auto finite = [](double x) { return std::isfinite(x); };
        // The points are in ascending x, so the first and last finite ones are the limits and no
        // full search is needed.
        const auto firstX = std::find_if(drawn.xs.begin(), drawn.xs.end(), finite);
        const auto lastX = std::find_if(drawn.xs.rbegin(), drawn.xs.rend(), finite);
        m_whole.left = firstX != drawn.xs.end() ? *firstX : 0;
        m_whole.right = lastX != drawn.xs.rend() ? *lastX : 1;
        // A single point at 3 gets the width 3 to 4; an empty chart keeps 0 to 1.
        if (m_whole.right <= m_whole.left) m_whole.right = m_whole.left + 1;
        m_whole.low = low;
        m_whole.high = high;
    }
    // Runs while held too, as the badge's count goes on changing.
    Layout();
}

// Works from m_whole and the copied values alone, so zoom, title and size changes can call it
// without touching the series. The order matters: the box gives the ticks, and the ticks' labels
// give the plot area.
void TChart::Layout() {
    Drawing& drawn = m_drawn;
    const ChartBox shown = m_view.Visible(m_whole);
    drawn.left = shown.left;
    drawn.right = shown.right;
    drawn.low = shown.low;
    drawn.high = shown.high;
    drawn.ticks.clear();
    const double step = TickStep(drawn.high - drawn.low);
    // Ticks are multiples of the step, so no rounding error adds up: 3 to 27 with step 5 starts at
    // k = 1 and gives 5, 10, 15, 20, 25. The cap of 20 also ends the loop when k is so large that
    // adding 1 no longer changes it.
    for (double k = std::ceil(drawn.low / step); k * step <= drawn.high && drawn.ticks.size() < 20; ++k)
        drawn.ticks.push_back(k * step);
    if (m_view.Held()) {
        const uint64_t since = ArrivedSinceHold();
        drawn.badge = "Held: " + std::to_string(since) + (since == 1 ? " new value" : " new values");
    } else {
        drawn.badge.clear();
    }
    QWidget* view = Handle();
    // The font must be set before PlotRect measures the labels through m_texts. Paint makes the
    // same calls with the same font, which keeps the readout's marker on the drawn line.
    m_texts->UseFont(view->font());
    m_plot = AreaOf(PlotRect(view->fontMetrics(), view->rect(), drawn,
                             QString::fromStdString(m_leftAxisTitle), m_texts.get()));
    // The point under a still mouse may be another one once the line has moved.
    if (m_input.Mouse() && !m_readByKeys)
        m_readPoint = ChartViewState::NearestPoint(drawn.xs, drawn.ys, shown, m_plot, *m_input.Mouse());
    // The line may have become shorter since the point was chosen, or the series may be gone.
    if (m_readPoint && static_cast<size_t>(*m_readPoint) >= drawn.xs.size()) m_readPoint.reset();
    static_cast<ChartCanvas*>(view)->Changed();
}

uint64_t TChart::ArrivedSinceHold() const {
    return m_series ? m_view.ArrivedSinceHold(m_series->YValues.Shifts()) : 0;
}

void TChart::SetHeld(bool held) {
    // Holding a held chart again must not restart the count of new values.
    if (held == m_view.Held()) return;
    if (held) {
        // What is on the screen is what is held, even when newer values wait for the next tick.
        m_view.Hold(m_shownShifts);
        Layout();
    } else {
        // The hold has to end first, because Flush copies the series only when the view is not
        // held.
        m_view.Run();
        Flush();
    }
}

void TChart::ResetZoom() {
    m_view.ResetZoom();
    // m_whole still has the full extent from the last copy, so no Flush is needed.
    Layout();
}

void TChart::SetFixedRange(std::optional<ValueRange> range) {
    // The comparison alone would accept an infinite limit, such as one from minus infinity to 5.
    // The check comes before the view is touched, so a refused range leaves the old one in force.
    if (range && !(std::isfinite(range->low) && std::isfinite(range->high) && range->low < range->high))
        throw Exception("A fixed range needs a finite minimum below its maximum.");
    m_view.SetFixedRange(range);
    Layout();
}

std::string TChart::ReadoutText() const {
    if (!m_readPoint) return {};
    const size_t k = static_cast<size_t>(*m_readPoint);
    if (k >= m_drawn.ys.size()) return {};
    // Counts back from the newest value, which is 0: of 100 values, index 97 has 2 after it.
    const int before = static_cast<int>(m_drawn.ys.size() - 1 - k);
    const std::optional<int64_t> time = k < m_drawn.times.size() ? m_drawn.times[k] : std::nullopt;
    return ChartReadoutText(m_drawn.ys[k], before, time, &Clocks::LocalTimeAt);
}

void TChart::SetReadPoint(std::optional<int> point, bool byKeys) {
    m_readPoint = point;
    // Clearing the point also drops the mark of the keys, so that Layout lets the readout follow
    // the mouse again. No repaint is asked for here; for input steps Track finds what moved.
    m_readByKeys = byKeys && point;
}

std::string TChart::ImageBytes(ImageFormat format) {
    // What a pending paint would show, so the image holds the newest values.
    if (m_paintTick.Pending()) Flush();
    auto* view = static_cast<ChartCanvas*>(Handle());
    QByteArray bytes;
    if (format == ImageFormat::Png) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // The flag has to be taken back right after the grab, or the screen would lose its readout
        // and band.
        view->SetForImage(true);
        const QPixmap picture = view->grab();
        view->SetForImage(false);
        picture.save(&buffer, "PNG");
    } else {
        const QString title = QString::fromStdString(m_leftAxisTitle);
        // The lambda may capture by reference because the picture is painted before WriteSvg
        // returns. WriteSvg throws when its module cannot be loaded, and that passes on to the
        // caller. The widget's size, font and resolution are handed over so that the layout
        // follows the one on the screen.
        bytes = WriteSvg(view->size(), view->logicalDpiX(), "Chart1", [&](QPainter& painter) {
            painter.setFont(view->font());
            Paint(painter, view->rect(), m_drawn, title, nullptr);
        });
    }
    return bytes.toStdString();
}
