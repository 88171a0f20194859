#pragma once

#include <QTimer>
#include <cstdint>

#include "platform/controls/TComponent.h"

// Ticks every Interval ms while enabled. Setting a property to the value it holds changes nothing;
// a new value restarts the countdown. Interval 0 gives no ticks.
class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* AOwner);

    void SetInterval(uint32_t interval);
    uint32_t Interval() const { return m_interval; }
    void SetEnabled(bool enabled);
    bool Enabled() const { return m_enabled; }
    // True while a countdown runs.
    bool Active() const { return m_timer.isActive(); }

    TNotifyEvent OnTimer;

private:
    void Restart();
    void StartLeg();
    void Expired();

    QTimer m_timer;
    uint32_t m_interval = 1000;
    bool m_enabled = true;
    // QTimer takes int milliseconds; longer intervals run as several legs.
    uint64_t m_remaining = 0;
};
