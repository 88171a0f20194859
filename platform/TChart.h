#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/DisplayTick.h"
#include "platform/TComponent.h"

class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;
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

// A flat white chart with one series, a titled left axis scaled to the values and no other axis.
class TChart : public TControl {
public:
    explicit TChart(TComponent* AOwner);
    ~TChart() override;

    TFastLineSeries* Series() const { return m_series; }
    void SetLeftAxisTitle(const std::string& title);
    // Requests a paint; requests merge until it happens.
    void Repaint();
    // Brings the drawing up to date now instead of at the next display tick.
    void Flush();
    int PaintUpdates() const { return m_paintUpdates; }
    // The chart as shown, as an image file's bytes: PNG at the screen's pixel ratio, or SVG.
    enum class ImageFormat { Png, Svg };
    std::string ImageBytes(ImageFormat format);
    QChart* Chart() const { return m_chart; }
    QLineSeries* Line() const { return m_line; }
    QValueAxis* LeftAxis() const { return m_leftAxis; }

private:
    friend class TFastLineSeries;
    QChartView* View() const;

    QChart* m_chart = nullptr;
    QLineSeries* m_line = nullptr;
    QValueAxis* m_leftAxis = nullptr;
    QValueAxis* m_bottomAxis = nullptr;
    TFastLineSeries* m_series = nullptr;
    DisplayTick m_paintTick;
    int m_paintUpdates = 0;
};
