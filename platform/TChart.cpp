#include "platform/TChart.h"

#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QGraphicsLayout>
#include <QLineSeries>
#include <QPainter>
#include <QPixmap>
#include <QSvgGenerator>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace {
QColor FromRgb(uint32_t rgb) {
    return QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// 1, 2 or 5 times a power of ten, for about five labels; never below 1, as the values are integers.
double TickStep(double span) {
    const double rough = span / 5;
    if (rough <= 1) return 1;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double factor : {1.0, 2.0, 5.0})
        if (rough <= factor * power) return factor * power;
    return 10 * power;
}
}  // namespace

TFastLineSeries::TFastLineSeries(TComponent* AOwner) : TComponent(AOwner) {}

TFastLineSeries::~TFastLineSeries() {
    SetParentChart(nullptr);
}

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
    if (m_chart) {
        QPen pen(FromRgb(rgb));
        pen.setWidth(1);
        m_chart->m_line->setPen(pen);
    }
}

// The view owns the chart it is built with; one set later would leave the view's default chart behind.
TChart::TChart(TComponent* AOwner)
    : TControl(AOwner, new QChartView(new QChart, ParentWidget(AOwner))),
      m_paintTick(View(), [this] { Flush(); }) {
    m_chart = View()->chart();
    m_chart->legend()->setVisible(false);
    m_chart->setBackgroundRoundness(0);
    m_chart->setBackgroundBrush(Qt::white);
    m_chart->setPlotAreaBackgroundVisible(false);
    m_chart->setMargins(QMargins(2, 2, 2, 2));
    m_chart->setAnimationOptions(QChart::NoAnimation);
    m_line = new QLineSeries;
    m_line->setUseOpenGL(false);  // crashes under the offscreen platform
    m_line->setPointsVisible(false);
    m_chart->addSeries(m_line);
    m_leftAxis = new QValueAxis;
    m_leftAxis->setLabelFormat("%d");
    m_leftAxis->setTickType(QValueAxis::TicksDynamic);
    m_leftAxis->setTickAnchor(0);
    m_leftAxis->setTitleVisible(true);
    m_bottomAxis = new QValueAxis;
    m_bottomAxis->setVisible(false);
    m_chart->addAxis(m_leftAxis, Qt::AlignLeft);
    m_chart->addAxis(m_bottomAxis, Qt::AlignBottom);
    m_line->attachAxis(m_leftAxis);
    m_line->attachAxis(m_bottomAxis);
    View()->setRenderHint(QPainter::Antialiasing, false);
    View()->setBackgroundBrush(Qt::white);
    View()->setFrameShape(QFrame::NoFrame);
    View()->setFocusPolicy(Qt::TabFocus);
    Flush();
}

TChart::~TChart() {
    if (m_series) m_series->m_chart = nullptr;
}

QChartView* TChart::View() const {
    return static_cast<QChartView*>(Handle());
}

void TChart::SetLeftAxisTitle(const std::string& title) {
    m_leftAxis->setTitleText(QString::fromStdString(title));
}

void TChart::Repaint() {
    m_paintTick.Request();
}

void TChart::Flush() {
    m_paintTick.Drawn();
    ++m_paintUpdates;
    QList<QPointF> points;
    double low = 0;
    double high = 0;
    double left = 0;
    double right = 0;
    if (m_series && m_series->Count() > 0) {
        const int n = m_series->Count();
        points.reserve(n);
        low = high = m_series->YValues.Value(0);
        for (int i = 0; i < n; ++i) {
            const double y = m_series->YValues.Value(i);
            points.append(QPointF(m_series->XValues.Value(i), y));
            low = std::min(low, y);
            high = std::max(high, y);
        }
        left = m_series->XValues.Value(0);
        right = m_series->XValues.Value(n - 1);
    }
    // The axis follows the values; a flat line gets a unit of room either side.
    if (high - low < 1e-9) {
        low -= 1;
        high += 1;
    }
    if (right <= left) right = left + 1;
    m_line->replace(points);
    // The axis lays its labels out as soon as its range changes: a wider range under the old, finer
    // step would briefly make hundreds of labels, so a coarser step goes in first.
    const double step = TickStep(high - low);
    if (step > m_leftAxis->tickInterval()) {
        m_leftAxis->setTickInterval(step);
        m_leftAxis->setRange(low, high);
    } else {
        m_leftAxis->setRange(low, high);
        m_leftAxis->setTickInterval(step);
    }
    m_bottomAxis->setRange(left, right);
}

std::string TChart::ImageBytes(ImageFormat format) {
    // What a pending paint would show, so the image holds the newest values; the axis lays out its new
    // labels on a posted request, which is taken now.
    if (m_paintTick.Pending()) Flush();
    QCoreApplication::sendPostedEvents(m_chart, QEvent::LayoutRequest);
    if (QGraphicsLayout* layout = m_chart->layout()) layout->activate();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (format == ImageFormat::Png) {
        View()->grab().save(&buffer, "PNG");
    } else {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(View()->size());
        svg.setViewBox(QRect(QPoint(0, 0), View()->size()));
        svg.setResolution(View()->logicalDpiX());
        svg.setTitle("Chart1");
        QPainter painter(&svg);
        View()->render(&painter);
    }
    return bytes.toStdString();
}
