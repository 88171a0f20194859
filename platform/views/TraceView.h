#pragma once

#include <QPixmap>
#include <QStaticText>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QElapsedTimer>
#include <QTimer>
#include "display/TimeTicks.h"
#include "display/TraceDecimation.h"
#include "display/TraceHistory.h"
#include "display/TraceStatistics.h"
#include "display/TraceViewState.h"

// The trace's plot: the values of a history on a time axis, each pixel column its exact extremes, the
// marks, the two cursors and a readout under the mouse. It paints itself; TraceViewState holds what the
// operator chose, and the mouse and keys are mapped onto it here.
class TraceView : public QWidget {
public:
    explicit TraceView(QWidget* parent = nullptr);

    // Not owned; none shows an empty plot.
    void SetHistory(const TraceHistory* history);
    const TraceHistory* History() const { return m_history; }
    TraceViewState& State() { return m_state; }
    void SetTimeForm(TimeTicks::Form form);
    TimeTicks::Form TimeForm() const { return m_form; }
    // New values: drawn at once after a quiet spell, under a stream every kFrameMs, so a value reaches
    // its pixel within a frame or two.
    static constexpr int kFrameMs = 30;
    void Changed();
    // The view's state changed: drawn at the next turn.
    void StateChanged();
    // Brings the drawing up to date now.
    void Flush();

    // What the last drawing showed.
    const TraceBox& Shown() const { return m_shown; }
    const PlotArea& Plot() const { return m_plot; }
    // Between the cursors when both are placed, else over the times shown.
    const TraceStatistics& Statistics() const { return m_stats; }
    // The index range the statistics and an export cover.
    uint64_t RangeFrom() const { return m_rangeFrom; }
    uint64_t RangeTo() const { return m_rangeTo; }
    // The value read under the mouse, and its text.
    std::optional<uint64_t> ReadIndex() const { return m_read; }
    std::string ReadoutText() const;
    int Paints() const { return m_paints; }
    bool PointsShown() const { return m_pointsMode; }

    // Draws the whole plot into `painter` over `area`, as the screen shows it but for the readout.
    void Render(QPainter& painter, const QRect& area);
    enum class ImageFormat { Png, Svg };
    std::string ImageBytes(ImageFormat format);

    // After every drawing, for the side panel.
    std::function<void()> OnDrawn;
    // The operator put a cursor at a time: a click on the plot, with the value nearest the click if one
    // is shown, or a cursor key, without one.
    std::function<void(double unixMs, std::optional<uint64_t> value)> OnCursorPlaced;
    // A time marked from elsewhere (the line selected in the timed log), drawn as a line of its own; a
    // time outside the times shown holds the view around it.
    void SetMarkedTime(std::optional<int64_t> unixMs);
    std::optional<int64_t> MarkedTime() const { return m_marked; }
    // The last drawing was a stream's frame, not an operator's change or a Flush asked for.
    bool DrawnForStream() const { return m_forStream; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    // Works out what is shown (span, columns or points, ticks, statistics) for a plot in `area`.
    void Prepare(const QFontMetrics& metrics, const QRect& area);
    void UpdateRead();
    // The drawing without the readout and the band being dragged, kept between paints.
    void DrawBase();
    TraceViewState::Area AreaAt(QPointF at) const;

    const TraceHistory* m_history = nullptr;
    TraceViewState m_state;
    TimeTicks::Form m_form = TimeTicks::Form::Elapsed;
    // The trace is watched as it moves: its own pace, faster than the log's display tick.
    QTimer m_frame;
    QElapsedTimer m_drawn;
    bool m_forStream = false;
    // Axis labels laid out once: shaping the same texts at every frame cost more than drawing them.
    QStaticText& Label(const QString& text);
    std::unordered_map<QString, QStaticText> m_labels;
    QPixmap m_base;
    bool m_stale = true;
    int m_paints = 0;

    TraceBox m_shown;
    PlotArea m_plot;
    QRect m_plotRect;
    bool m_pointsMode = false;
    std::vector<TraceDecimation::Column> m_columns;
    std::vector<TraceDecimation::Point> m_points;
    std::vector<TimeTicks::Tick> m_timeTicks;
    std::vector<double> m_valueTicks;
    TraceStatistics m_stats;
    uint64_t m_rangeFrom = 0;
    uint64_t m_rangeTo = 0;

    std::optional<QPointF> m_mouse;
    std::optional<QPointF> m_zoomFrom;
    std::optional<QPointF> m_zoomTo;
    std::optional<QPointF> m_panAt;
    std::optional<uint64_t> m_read;
    std::optional<int64_t> m_marked;
};
