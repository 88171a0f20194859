#include <algorithm>
#include <cstring>

#include "console/BoardFollowing.h"
#include "console/BoardTraffic.h"
#include "console/Unit1.h"
#include "link/IntegerConversion.h"
#include "link/LastQuery.h"
#include "platform/eventloop/TurnClock.h"

// The caption is the state; it changes first, so a text that does not convert leaves "AutoRepeat ON"
// with the timer untouched.
void TForm1::btAutoRepeatClick(TObject*) {
    if (btAutoRepeat->Caption() == "AutoRepeat OFF") {
        btAutoRepeat->SetCaption("AutoRepeat ON");
        Timer1->SetInterval(static_cast<uint32_t>(StrToInt(lbedTime->Text())));
        Timer1->SetEnabled(true);
    } else {
        btAutoRepeat->SetCaption("AutoRepeat OFF");
        Timer1->SetEnabled(false);
    }
}

// While the board is away, or its network port is still being reached, the repeat stays on and its ticks
// pass silently, so the trace goes on by itself once the board is there; ticks kept for later would
// reach the board as a burst.
void TForm1::Timer1Timer(TObject*) {
    if (Following().Away() || ComPort1->Opening()) return;
    try {
        const std::string frame(LastQuery, strnlen(LastQuery, kLastQuerySize));
        TurnClock::UnixMs();
        const int taken = ComPort1->WriteStr(frame);
        Traffic().Sent(std::string_view(frame).substr(0, static_cast<size_t>(std::max(taken, 0))));
    } catch (const EComPort&) {
        if (Following().Away()) return;
        throw;
    }
}

// Takes the number shown before the step, so the interval runs one step behind the edit.
void TForm1::UpDown1Changing(TObject*, bool&) {
    Timer1->SetInterval(static_cast<uint32_t>(StrToInt(lbedTime->Text())));
}
