#include "console/Unit1.h"
#include "link/ValueFrame.h"
#include "platform/eventloop/TurnClock.h"

void TForm1::FormCreate(TObject*) {
    for (int k = 0; k < kValueWindowSize; ++k) Series1->AddXY(k, 0, "", TFastLineSeries::clTeeColor);
}

void PlotValueFrame(const char* frame) {
    const std::optional<int32_t> value = ReadValueFrame(frame);
    if (!value) return;
    ShiftIn(Form1->Series1->YValues, *value);
    Form1->Arrivals().Stamp(TurnClock::UnixMs());
    Form1->Series1->Repaint();
}
