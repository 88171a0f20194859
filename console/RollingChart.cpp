/*
 * Keeps the chart a window of fixed width: kValueWindowSize zero points at first, then each value
 * shifts in with its arrival time.
 */
#include "console/Unit1.h"
#include "link/ValueFrame.h"
#include "platform/eventloop/TurnClock.h"

void TForm1::FormCreate(TObject*) {
    for (int k = 0; k < kValueWindowSize; ++k) Series1->AddXY(k, 0, "", TFastLineSeries::clTeeColor);
}

void PlotValueFrame(TFastLineSeries& series, ArrivalTimes& arrivals, const std::optional<int32_t>& value) {
    if (!value) return;
    ShiftIn(series.YValues, *value);
    arrivals.Stamp(TurnClock::UnixMs());
    series.Repaint();
}
