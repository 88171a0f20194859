/*
 * Builds a repeating tick from a single-shot QTimer that is started again for each leg. Restart
 * loads the full interval, StartLeg takes one leg off it, and Expired either runs the next leg or
 * ticks.
 */
#include "platform/controls/TTimer.h"

#include <algorithm>
#include <climits>

#include "platform/controls/TApplication.h"

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { Expired(); });
    Restart();
}

void TTimer::SetInterval(uint32_t interval) {
    if (interval == m_interval) return;
    m_interval = interval;
    Restart();
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == m_enabled) return;
    m_enabled = enabled;
    Restart();
}

void TTimer::Restart() {
    m_timer.stop();
    if (!m_enabled || m_interval == 0) return;
    m_remaining = m_interval;
    StartLeg();
}

void TTimer::StartLeg() {
    // An interval of 3,000,000,000 ms runs as 2,147,483,647 and then 852,516,353 ms; m_remaining
    // holds what is left after the current leg.
    const auto leg = static_cast<int>(std::min<uint64_t>(m_remaining, INT_MAX));
    m_remaining -= static_cast<uint64_t>(leg);
    m_timer.start(leg);
}

void TTimer::Expired() {
    if (m_remaining > 0) {
        StartLeg();
        return;
    }
    // Next countdown first, so a handler that re-times the timer has the last word.
    m_remaining = m_interval;
    StartLeg();
    if (OnTimer) Application->Dispatch([&] { OnTimer(this); });
}
