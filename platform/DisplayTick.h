#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <utility>

// Paces a widget's redraws: a change after a quiet spell is drawn at the next turn of the event loop,
// a stream of changes at most once per tick. Drawing faster than the eye follows a fast board only
// costs the operator's machine.
class DisplayTick {
public:
    static constexpr int kIntervalMs = 100;

    template <class OnTick>
    DisplayTick(QObject* context, OnTick&& onTick) {
        m_timer.setSingleShot(true);
        // Connected first, so it runs before the tick's own work.
        QObject::connect(&m_timer, &QTimer::timeout, context, [this] { m_pending = false; });
        QObject::connect(&m_timer, &QTimer::timeout, context, std::forward<OnTick>(onTick));
    }

    // Asks for a tick; requests merge until it comes. Asked once per value of a fast stream, so the
    // answer is a flag of its own rather than a question to the timer.
    void Request() {
        if (m_pending) return;
        m_pending = true;
        const qint64 since = m_drawn.isValid() ? m_drawn.elapsed() : kIntervalMs;
        m_timer.start(static_cast<int>(std::clamp<qint64>(kIntervalMs - since, 0, kIntervalMs)));
    }
    // The widget drew now, by the tick or ahead of it.
    void Drawn() {
        m_timer.stop();
        m_pending = false;
        m_drawn.start();
    }
    bool Pending() const { return m_pending; }

private:
    QTimer m_timer;
    bool m_pending = false;
    QElapsedTimer m_drawn;
};
