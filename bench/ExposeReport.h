#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWindow>
#include <chrono>
#include <cstdio>

// Start-up is timed up to the first window the platform reports exposed, the moment an operator could
// see it. Both start-up programs print that instant the same way, so their figures compare.
class ExposeReport : public QObject {
public:
    static constexpr const char* kPrefix = "exposed_ns ";

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (m_done || event->type() != QEvent::Expose) return false;
        const auto* window = qobject_cast<QWindow*>(watched);
        if (!window || !window->isExposed()) return false;
        m_done = true;
        // steady_clock is CLOCK_MONOTONIC, shared with the parent that started this process.
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf(
            "%s%lld\n", kPrefix,
            static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        std::fflush(stdout);
        QCoreApplication::exit(0);
        return false;
    }

private:
    bool m_done = false;
};
