#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/DisplayTick.h"
#include "platform/TComponent.h"

class TChart;

// Indexed values of a series; writing one asks for no redraw.
class TChartValueList {
public:
    explicit TChartValueList(std::string name) : Name(std::move(name)) {}

    double Value(int index) const { return m_values[static_cast<size_t>(index)] * Multiplier; }
    void SetValue(int index, double value) { m_values[static_cast<size_t>(index)] = value; }
    double operator[](int index) const { return Value(index); }
    int Count() const { return static_cast<int>(m_values.size()); }
    // What SetValue(k - 1, Value(k)) for 0 < k < count, then SetValue(count - 1, newest) does, Multiplier
    // included, in one move. Only the values the list holds are touched.
    void ShiftDown(int count, double newest) {
        const size_t n = std::min(static_cast<size_t>(std::max(count, 0)), m_values.size());
        if (n == 0) return;
        double* const values = m_values.data();
        if (Multiplier == 1.0)
            std::memmove(values, values + 1, (n - 1) * sizeof(double));
        else
            for (size_t k = 1; k < n; ++k) values[k - 1] = values[k] * Multiplier;
        values[n - 1] = newest;
    }

    std::string Name;
    double Multiplier = 1.0;

private:
    friend class TFastLineSeries;
    std::vector<double> m_values;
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
    // The chart as shown, as an image file's bytes: PNG at the screen's pixel ratio, or SVG.
    enum class ImageFormat { Png, Svg };
    std::string ImageBytes(ImageFormat format);

    // What the drawing shows since the last Flush: the points, the left axis's range and the values
    // it labels.
    struct Drawing {
        std::vector<double> xs;
        std::vector<double> ys;
        double low = -1;
        double high = 1;
        double left = 0;
        double right = 1;
        std::vector<double> ticks;
        uint32_t color = 0xFF0000;
    };
    const Drawing& Drawn() const { return m_drawn; }

private:
    friend class TFastLineSeries;

    std::string m_leftAxisTitle;
    TFastLineSeries* m_series = nullptr;
    Drawing m_drawn;
    DisplayTick m_paintTick;
    int m_paintUpdates = 0;
};
