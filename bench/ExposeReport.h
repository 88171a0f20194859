#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWindow>
#include <chrono>
#include <cstdio>

// Start-up is timed up to the first frame of the window: the platform reports it exposed, and handling
// that expose paints the widgets and flushes them to the screen. Both instants are printed, the expose
// as it arrives and the frame once the loop has finished with it; both start-up programs print them the
// same way, so their figures compare.
class ExposeReport : public QObject {
public:
    static constexpr const char* kExposedPrefix = "exposed_ns ";
    static constexpr const char* kShownPrefix = "shown_ns ";

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (m_exposedNs != 0 || event->type() != QEvent::Expose) return false;
        const auto* window = qobject_cast<QWindow*>(watched);
        if (!window || !window->isExposed()) return false;
        m_exposedNs = NowNs();
        // Queued behind the expose, whose handling paints and flushes the window.
        QMetaObject::invokeMethod(
            this,
            [this] {
                std::printf("%s%lld %s%lld\n", kExposedPrefix, m_exposedNs, kShownPrefix, NowNs());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    // steady_clock is CLOCK_MONOTONIC, shared with the parent that started this process.
    static long long NowNs() {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
    }

    long long m_exposedNs = 0;
};
