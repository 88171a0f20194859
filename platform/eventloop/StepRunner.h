#pragma once

#include <QTimer>
#include <functional>

// Long work done a step per turn of the event loop, so the window stays responsive and nothing waits:
// `step` runs again at the next turn for as long as it returns true. Stopped, or destroyed, it runs no
// more.
class StepRunner {
public:
    StepRunner() {
        m_timer.setSingleShot(true);
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_step && m_step()) m_timer.start();
        });
    }
    void Start(std::function<bool()> step) {
        m_step = std::move(step);
        m_timer.start();
    }
    void Stop() {
        m_timer.stop();
        m_step = nullptr;
    }
    bool Running() const { return m_timer.isActive(); }

private:
    QTimer m_timer;
    std::function<bool()> m_step;
};
