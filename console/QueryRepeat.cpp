#include <algorithm>
#include <cstring>

#include "console/BoardFollowing.h"
#include "console/BoardTraffic.h"
#include "console/Unit1.h"
#include "link/IntegerConversion.h"
#include "link/LastQuery.h"
#include "platform/controls/TApplication.h"
#include "platform/eventloop/Clocks.h"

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
        m_tickErrors.Stopped();
        m_heldTickError.reset();
        if (m_heldTickErrorDue) m_heldTickErrorDue->SetEnabled(false);
    }
}

// While the board is away, or its network port is still being reached, the repeat stays on and its ticks
// pass silently, so the trace goes on by itself once the board is there; ticks kept for later would
// reach the board as a burst.
void TForm1::Timer1Timer(TObject*) {
    if (Following().Away() || ComPort1->Opening()) return;
    try {
        WriteWhole(*ComPort1, Traffic(), std::string(LastQuery, strnlen(LastQuery, kLastQuerySize)));
    } catch (const EShortWrite& error) {
        // A board that does not read fails every tick after its time-out: paced like a closed port.
        TickFailed(error);
    } catch (const EComPort& error) {
        if (Following().Away()) return;
        TickFailed(error);
    }
}

namespace {
void Arm(TTimer& timer, int64_t inMs) {
    timer.SetEnabled(false);
    timer.SetInterval(static_cast<uint32_t>(std::clamp<int64_t>(inMs, 1, TickErrorPacing::kQuietMs)));
    timer.SetEnabled(true);
}
}  // namespace

void TForm1::TickFailed(const Exception& error) {
    const int64_t now = Clocks::MonotonicMs();
    switch (m_tickErrors.Failed(now, Application->ErrorBoxOpen(), Application->ErrorBoxClosedMs())) {
        case TickErrorPacing::Verdict::Show:
            throw error;
        case TickErrorPacing::Verdict::Hold:
            m_heldTickError = error;
            if (!m_heldTickErrorDue) {
                m_heldTickErrorDue = std::make_unique<TTimer>(nullptr);
                m_heldTickErrorDue->OnTimer = [this](TObject*) { HeldTickErrorDue(); };
            }
            Arm(*m_heldTickErrorDue, m_tickErrors.DueMs() - now);
            return;
        case TickErrorPacing::Verdict::Drop:
            return;
    }
}

void TForm1::HeldTickErrorDue() {
    const int64_t now = Clocks::MonotonicMs();
    m_heldTickErrorDue->SetEnabled(false);
    if (!m_tickErrors.Due(now, Application->ErrorBoxOpen(), Application->ErrorBoxClosedMs())) {
        // Another box was closed meanwhile: the operator's second starts again from that one.
        if (m_tickErrors.Holding()) Arm(*m_heldTickErrorDue, m_tickErrors.DueMs() - now);
        return;
    }
    if (!m_heldTickError) return;
    const Exception error = *m_heldTickError;
    m_heldTickError.reset();
    throw error;
}

// Takes the number shown before the step, so the interval runs one step behind the edit.
void TForm1::UpDown1Changing(TObject*, bool&) {
    Timer1->SetInterval(static_cast<uint32_t>(StrToInt(lbedTime->Text())));
}
