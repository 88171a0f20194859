/*
 * Draws a chart of one line series, on screen and as PNG or SVG bytes. Changes to the points or
 * colour only request a paint tick; the tick calls Flush, which copies the series into m_drawn,
 * works out the ranges and ticks, and schedules a widget update. Paint reads that snapshot and the
 * title, not the series, so screen and image come from the same routine. Series and chart hold
 * plain pointers to each other, and whichever is destroyed first clears the other's.
 */
#include "platform/TChart.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QSvgGenerator>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace {
QColor FromRgb(uint32_t rgb) {
    return QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// 1, 2 or 5 times a power of ten, for about five labels; never below 1, as the values are integers.
double TickStep(double span) {
    // A span of 120 gives 24, a power of 10 and so a step of 50.
    const double rough = span / 5;
    if (rough <= 1) return 1;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double factor : {1.0, 2.0, 5.0})
        if (rough <= factor * power) return factor * power;
    // Reached when rough exceeds five powers: a span of 40 gives 8, and the step becomes 10.
    return 10 * power;
}

QString TickLabel(double value) {
    return QString::number(value + 0.0, 'f', 0);  // + 0.0: no "-0"
}

constexpr int kMargin = 2;
constexpr int kGap = 3;
constexpr int kTickLength = 4;
const QColor kGridColor(0xD8, 0xD8, 0xD8);
const QColor kAxisColor(0x80, 0x80, 0x80);

void Paint(QPainter& painter, const QRect& area, const TChart::Drawing& drawn, const QString& title) {
    painter.fillRect(area, Qt::white);
    const QFontMetrics metrics(painter.font());
    int labelWidth = 0;
    for (double tick : drawn.ticks)
        labelWidth = std::max(labelWidth, metrics.horizontalAdvance(TickLabel(tick)));
    const int titleHeight = title.isEmpty() ? 0 : metrics.height();
    const int half = metrics.height() / 2;
    // From the left come margin, rotated title, gap, labels, gap and tick marks. Half a text
    // height is kept free above and below, because labels are centred on their ticks and may sit
    // at either end of the axis.
    const QRect plot(QPoint(area.left() + kMargin + titleHeight + kGap + labelWidth + kGap + kTickLength,
                            area.top() + kMargin + half),
                     QPoint(area.right() - kMargin, area.bottom() - kMargin - half));
    if (plot.width() < 2 || plot.height() < 2) return;

    const double ySpan = drawn.high - drawn.low;
    const double xSpan = drawn.right - drawn.left;
    // Pixel rows grow downwards, so low falls on the bottom row and high on the top one. With a
    // plot 101 rows high and a range of 0 to 200, the value 50 lies 25 rows above the bottom.
    const auto toY = [&](double y) { return plot.bottom() - (y - drawn.low) / ySpan * (plot.height() - 1); };
    const auto toX = [&](double x) { return plot.left() + (x - drawn.left) / xSpan * (plot.width() - 1); };

    for (double tick : drawn.ticks) {
        const int y = static_cast<int>(std::lround(toY(tick)));
        painter.setPen(kGridColor);
        painter.drawLine(plot.left() + 1, y, plot.right(), y);
        painter.setPen(kAxisColor);
        painter.drawLine(plot.left() - kTickLength, y, plot.left(), y);
        painter.setPen(Qt::black);
        painter.drawText(
            QRect(plot.left() - kTickLength - kGap - labelWidth, y - half, labelWidth, metrics.height()),
            Qt::AlignRight | Qt::AlignVCenter, TickLabel(tick));
    }
    painter.setPen(kAxisColor);
    painter.drawLine(plot.left(), plot.top(), plot.left(), plot.bottom());
    if (titleHeight > 0) {
        painter.save();
        painter.setPen(Qt::black);
        painter.translate(area.left() + kMargin, plot.center().y());
        painter.rotate(-90);
        painter.drawText(QRect(-plot.height() / 2, 0, plot.height(), titleHeight), Qt::AlignCenter, title);
        painter.restore();
    }

    // A value that is not a number breaks the line rather than bending it off the plot.
    painter.setPen(QPen(FromRgb(drawn.color), 1));
    QPolygonF run;
    run.reserve(static_cast<qsizetype>(drawn.ys.size()));
    const auto drawRun = [&] {
        // A lone point between two gaps has no segment to draw, so it is painted as a dot.
        if (run.size() == 1) painter.drawPoint(run.front());
        if (run.size() > 1) painter.drawPolyline(run);
        run.clear();
    };
    for (size_t i = 0; i < drawn.ys.size(); ++i) {
        if (std::isfinite(drawn.xs[i]) && std::isfinite(drawn.ys[i]))
            run.append(QPointF(toX(drawn.xs[i]), toY(drawn.ys[i])));
        else
            drawRun();
    }
    // The last run has no gap after it to trigger its drawing.
    drawRun();
}

class ChartCanvas : public QWidget {
public:
    ChartCanvas(const TChart& chart, QWidget* parent) : QWidget(parent), m_chart(chart) {
        // Paint fills the whole widget with white first, so Qt need not erase the background.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        Paint(painter, rect(), m_chart.Drawn(), QString::fromStdString(m_chart.LeftAxisTitle()));
    }

private:
    const TChart& m_chart;
};
}  // namespace

TFastLineSeries::TFastLineSeries(TComponent* AOwner) : TComponent(AOwner) {}

TFastLineSeries::~TFastLineSeries() {
    SetParentChart(nullptr);
}

// Detaches from the old chart before joining the new one, so passing the same chart again works;
// null only detaches.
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
    auto& xs = XValues.m_values;
    // Needs the stored X values in ascending order. An equal X goes after those present: adding 2
    // to 1, 2, 2, 3 returns index 3. The four vectors share this index, so each must get its entry
    // at the same place.
    const auto at = std::upper_bound(xs.begin(), xs.end(), x) - xs.begin();
    xs.insert(xs.begin() + at, x);
    YValues.m_values.insert(YValues.m_values.begin() + at, y);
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

// The canvas receives *this before the chart's members exist, so its constructor may only keep the
// reference.
TChart::TChart(TComponent* AOwner)
    : TControl(AOwner, new ChartCanvas(*this, ParentWidget(AOwner))),
      m_paintTick(Handle(), [this] { Flush(); }) {
    Flush();
}

TChart::~TChart() {
    if (m_series) m_series->m_chart = nullptr;
}

void TChart::SetLeftAxisTitle(const std::string& title) {
    // Paint reads the title directly, so a widget update is enough and no Flush is needed.
    m_leftAxisTitle = title;
    Handle()->update();
}

void TChart::Repaint() {
    m_paintTick.Request();
}

void TChart::Flush() {
    m_paintTick.Drawn();
    ++m_paintUpdates;
    Drawing& drawn = m_drawn;
    drawn.xs.clear();
    drawn.ys.clear();
    double low = INFINITY;
    double high = -INFINITY;
    if (m_series) {
        const int n = m_series->Count();
        drawn.xs.reserve(n);
        drawn.ys.reserve(n);
        for (int i = 0; i < n; ++i) {
            const double y = m_series->YValues.Value(i);
            drawn.xs.push_back(m_series->XValues.Value(i));
            drawn.ys.push_back(y);
            if (std::isfinite(y)) {
                low = std::min(low, y);
                high = std::max(high, y);
            }
        }
        drawn.color = m_series->Color();
    }
    // Without a finite value the infinities are still in place; the range becomes 0 and then,
    // below, -1 to 1.
    if (low > high) low = high = 0;
    // The axis follows the values; a flat line gets a unit of room either side.
    if (high - low < 1e-9) {
        low -= 1;
        high += 1;
    }
    drawn.low = low;
    drawn.high = high;
    const auto finite = [](double x) { return std::isfinite(x); };
    // X values are kept ascending, so the first and last finite ones are the ends of the range.
    const auto firstX = std::find_if(drawn.xs.begin(), drawn.xs.end(), finite);
    const auto lastX = std::find_if(drawn.xs.rbegin(), drawn.xs.rend(), finite);
    drawn.left = firstX != drawn.xs.end() ? *firstX : 0;
    drawn.right = lastX != drawn.xs.rend() ? *lastX : 1;
    // A single point at 7 gives the range 7 to 8 and is drawn at the left edge.
    if (drawn.right <= drawn.left) drawn.right = drawn.left + 1;
    drawn.ticks.clear();
    const double step = TickStep(high - low);
    // Ticks are whole multiples of the step: -3 to 12 has step 5 and ticks 0, 5 and 10.
    // Multiplying k avoids summing up rounding errors, and the cap ends the loop even where k is
    // too large for ++k to change it.
    for (double k = std::ceil(low / step); k * step <= high && drawn.ticks.size() < 20; ++k)
        drawn.ticks.push_back(k * step);
    Handle()->update();
}

std::string TChart::ImageBytes(ImageFormat format) {
    // What a pending paint would show, so the image holds the newest values.
    if (m_paintTick.Pending()) Flush();
    QWidget* view = Handle();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (format == ImageFormat::Png) {
        view->grab().save(&buffer, "PNG");
    } else {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(view->size());
        svg.setViewBox(QRect(QPoint(0, 0), view->size()));
        svg.setResolution(view->logicalDpiX());
        svg.setTitle("Chart1");
        // Declared after the generator, so it is destroyed first and finishes the SVG before bytes
        // is read.
        QPainter painter(&svg);
        painter.setFont(view->font());
        Paint(painter, view->rect(), m_drawn, QString::fromStdString(m_leftAxisTitle));
    }
    return bytes.toStdString();
}
