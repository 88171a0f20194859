#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "display/ChartViewState.h"
#include "platform/controls/TComponent.h"
#include "platform/eventloop/DisplayTick.h"
#include "platform/views/ChartInput.h"

class TChart;
class ChartTexts;

// Indexed values of a series; writing one asks for no redraw.
class TChartValueList {
public:
    explicit TChartValueList(std::string name) : Name(std::move(name)) {}

    double Value(int index) const { return m_store[m_start + static_cast<size_t>(index)] * Multiplier; }
    void SetValue(int index, double value) { m_store[m_start + static_cast<size_t>(index)] = value; }
    double operator[](int index) const { return Value(index); }
    int Count() const { return static_cast<int>(m_count); }
    // What SetValue(k - 1, Value(k)) for 0 < k < count, then SetValue(count - 1, newest) does, Multiplier
    // included, in one move. Only the values the list holds are touched.
    void ShiftDown(int count, double newest) {
        const size_t n = std::min(static_cast<size_t>(std::max(count, 0)), m_count);
        if (n == 0) return;
        if (Multiplier == 1.0 && n == m_count) {
            // The values slide along a longer buffer, and move back to its start only when they reach
            // its end: a fast board shifts millions of times a second.
            if (m_start + m_count == m_store.size()) {
                if (m_store.size() < m_count + kSlide) m_store.resize(m_count + kSlide);
                std::memmove(m_store.data(), m_store.data() + m_start, m_count * sizeof(double));
                m_start = 0;
            }
            ++m_start;
            m_store[m_start + m_count - 1] = newest;
        } else {
            double* const values = m_store.data() + m_start;
            if (Multiplier == 1.0)
                std::memmove(values, values + 1, (n - 1) * sizeof(double));
            else
                for (size_t k = 1; k < n; ++k) values[k - 1] = values[k] * Multiplier;
            values[n - 1] = newest;
        }
        ++m_shifts;
    }
    // How many values ShiftDown has taken in.
    uint64_t Shifts() const { return m_shifts; }

    std::string Name;
    double Multiplier = 1.0;

private:
    friend class TFastLineSeries;
    static constexpr size_t kSlide = 4096;
    void Insert(size_t at, double value) {
        m_store.erase(m_store.begin(), m_store.begin() + static_cast<std::ptrdiff_t>(m_start));
        m_store.resize(m_count);
        m_store.insert(m_store.begin() + static_cast<std::ptrdiff_t>(at), value);
        m_start = 0;
        ++m_count;
    }
    const double* Begin() const { return m_store.data() + m_start; }
    const double* End() const { return Begin() + m_count; }

    // The values are m_store[m_start, m_start + m_count).
    std::vector<double> m_store;
    size_t m_start = 0;
    size_t m_count = 0;
    uint64_t m_shifts = 0;
};

// A plain polyline: no markers, no marks.
class TFastLineSeries : public TComponent {
public:
    static constexpr uint32_t clTeeColor = 0x20000000;

    explicit TFastLineSeries(TComponent* AOwner);
    ~TFastLineSeries() override;

    void SetParentChart(TChart* chart);
    TChart* ParentChart() const { return m_chart; }

    // Adds a point in ascending order of X and asks for a redraw; returns its index.
    int AddXY(double x, double y, const std::string& label = {}, uint32_t color = clTeeColor);
    int Count() const { return XValues.Count(); }
    // Asks for a redraw; any number of requests before the next paint give one paint.
    void Repaint();

    void SetColor(uint32_t rgb);
    uint32_t Color() const { return m_color; }
    std::string Title;
    TChartValueList XValues{"X"};
    TChartValueList YValues{"Y"};

private:
    friend class TChart;
    TChart* m_chart = nullptr;
    uint32_t m_color = 0xFF0000;
    std::vector<std::string> m_labels;
    std::vector<uint32_t> m_colors;
};

// A flat white chart with one series, a titled left axis scaled to the values and no other axis. It
// draws itself: a general chart library re-lays out its axis and line on every range change, which
// cost more than everything else the console does at everyday line rates.
//
// The operator can also work it as an instrument with the mouse and the keys (ChartInput); ChartViewState
// holds what they chose.
class TChart : public TControl {
public:
    explicit TChart(TComponent* AOwner);
    ~TChart() override;

    TFastLineSeries* Series() const { return m_series; }
    void SetLeftAxisTitle(const std::string& title);
    const std::string& LeftAxisTitle() const { return m_leftAxisTitle; }
    // Requests a paint; requests merge until it happens.
    void Repaint();
    // Brings the drawing up to date now instead of at the next display tick.
    void Flush();
    int PaintUpdates() const { return m_paintUpdates; }
    // The chart as shown, as an image file's bytes: PNG at the screen's pixel ratio, or SVG. The
    // readout and a rectangle being dragged are not part of it.
    enum class ImageFormat { Png, Svg };
    std::string ImageBytes(ImageFormat format);

    // Held, the drawing keeps the values it shows while the series goes on taking new ones; running
    // again draws the newest at once.
    void SetHeld(bool held);
    bool Held() const { return m_view.Held(); }
    // Values the series took in since the hold began.
    uint64_t ArrivedSinceHold() const;
    void ResetZoom();
    bool Zoomed() const { return m_view.Zoomed(); }
    // A fixed vertical range, or none for the automatic one; either ends a zoom. Throws Exception for
    // a range whose minimum is not below its maximum or that is not finite.
    void SetFixedRange(std::optional<ValueRange> range);
    const std::optional<ValueRange>& FixedRange() const { return m_view.FixedRange(); }
    // The range the values give, as the axis shows it without zoom or fixed range.
    ValueRange AutomaticRange() const { return {m_whole.low, m_whole.high}; }
    // When point k arrived, for the readout; without it the readout shows no time.
    std::function<std::optional<int64_t>(int index)> PointTime;

    // The point being read and what the readout shows of it; none and empty when nothing is read.
    std::optional<int> ReadPoint() const { return m_readPoint; }
    std::string ReadoutText() const;
    // Where the plot is inside the control, in its pixels.
    const PlotArea& Plot() const { return m_plot; }

    // What the drawing shows since the last Flush: the points, the shown box (the left axis's range
    // and the indices across) and the values the axis labels.
    struct Drawing {
        std::vector<double> xs;
        std::vector<double> ys;
        std::vector<std::optional<int64_t>> times;
        double low = -1;
        double high = 1;
        double left = 0;
        double right = 1;
        std::vector<double> ticks;
        uint32_t color = 0xFF0000;
        std::string badge;
    };
    const Drawing& Drawn() const { return m_drawn; }

private:
    friend class TFastLineSeries;
    friend class ChartCanvas;
    friend class ChartInput;

    // The shown box, ticks and plot area from the drawn points and the view.
    void Layout();
    void SetReadPoint(std::optional<int> point, bool byKeys);

    std::string m_leftAxisTitle;
    TFastLineSeries* m_series = nullptr;
    Drawing m_drawn;
    std::unique_ptr<ChartTexts> m_texts;
    ChartViewState m_view;
    ChartBox m_whole;
    PlotArea m_plot;
    DisplayTick m_paintTick;
    int m_paintUpdates = 0;
    uint64_t m_shownShifts = 0;

    std::optional<int> m_readPoint;
    bool m_readByKeys = false;
    ChartInput m_input{*this};
};
