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
        QObject::connect(&m_timer, &QTimer::timeout, context, std::forward<OnTick>(onTick));
    }

    // Asks for a tick; requests merge until it comes.
    void Request() {
        if (m_timer.isActive()) return;
        const qint64 since = m_drawn.isValid() ? m_drawn.elapsed() : kIntervalMs;
        m_timer.start(static_cast<int>(std::clamp<qint64>(kIntervalMs - since, 0, kIntervalMs)));
    }
    // The widget drew now, by the tick or ahead of it.
    void Drawn() {
        m_timer.stop();
        m_drawn.start();
    }
    bool Pending() const { return m_timer.isActive(); }

private:
    QTimer m_timer;
    QElapsedTimer m_drawn;
};
