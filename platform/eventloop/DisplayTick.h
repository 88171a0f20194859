#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <algorithm>
#include <utility>

#include "platform/eventloop/WakeGrid.h"

// Paces a widget's redraws: a change after a quiet spell is drawn at the next turn of the event loop,
// a stream of changes about once per tick. Drawing faster than the eye follows a fast board only costs
// the operator's machine. A stream's ticks fall on the shared wake-up grid, so the log, the chart and
// the port's reads share their wake-ups.
class DisplayTick {
public:
    static constexpr int kIntervalMs = 100;

    // `onTick` is not called once `context` has gone.
    template <class OnTick>
    DisplayTick(QObject* context, OnTick&& onTick)
        : m_wake(WakeGrid::Order::Displays,
                 [this, context = QPointer<QObject>(context), tick = std::forward<OnTick>(onTick)] {
                     m_pending = false;
                     if (context) tick();
                 }) {}

    // Asks for a tick; requests merge until it comes. Asked once per value of a fast stream, so the
    // answer is a flag of its own rather than a question to the timer.
    void Request() {
        if (m_pending) return;
        m_pending = true;
        const qint64 since = m_drawn.isValid() ? m_drawn.elapsed() : kIntervalMs;
        if (since >= kIntervalMs)
            m_wake.StartIn(0);
        else
            m_wake.StartNearGrid(static_cast<int>(kIntervalMs - since));
    }
    // The widget drew now, by the tick or ahead of it.
    void Drawn() {
        m_wake.Stop();
        m_pending = false;
        m_drawn.start();
    }
    bool Pending() const { return m_pending; }

private:
    WakeGrid::Wake m_wake;
    bool m_pending = false;
    QElapsedTimer m_drawn;
};
