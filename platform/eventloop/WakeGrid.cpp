#include "platform/eventloop/WakeGrid.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <vector>

namespace WakeGrid {
namespace {
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
constexpr int64_t kMsNs = 1'000'000;
// Wakes due this close together are served by one wake-up: a timer set to the millisecond cannot tell
// them apart.
constexpr int64_t kSameInstantNs = kMsNs;
}  // namespace

// The application's one schedule: the wakes waiting, and a timer for the earliest.
class Schedule : public QObject {
public:
    explicit Schedule(QObject* parent) : QObject(parent) {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] { Serve(); });
    }
    ~Schedule() override {
        for (Wake* wake : m_waiting) wake->m_active = false;
        s_schedule = nullptr;
    }

    static Schedule* Get() {
        if (!s_schedule && QCoreApplication::instance())
            s_schedule = new Schedule(QCoreApplication::instance());
        return s_schedule;
    }
    static Schedule* IfAny() { return s_schedule; }

    void Add(Wake* wake) {
        // Restarted before its turn came: it waits for the new time.
        std::erase(m_serving, wake);
        if (std::find(m_waiting.begin(), m_waiting.end(), wake) == m_waiting.end()) m_waiting.push_back(wake);
        Arm();
    }
    void Remove(Wake* wake) {
        std::erase(m_waiting, wake);
        std::erase(m_serving, wake);
        Arm();
    }

private:
    void Arm() {
        if (m_waiting.empty()) {
            m_timer.stop();
            return;
        }
        int64_t earliest = m_waiting.front()->m_dueNs;
        for (const Wake* wake : m_waiting) earliest = std::min(earliest, wake->m_dueNs);
        if (m_timer.isActive() && earliest == m_armedFor) return;
        m_armedFor = earliest;
        const int64_t left = std::max<int64_t>(0, earliest - NowNs());
        m_timer.start(static_cast<int>((left + kMsNs - 1) / kMsNs));
    }

    void Serve() {
        const int64_t now = NowNs();
        std::vector<Wake*> due;
        for (Wake* wake : m_waiting)
            if (wake->m_dueNs <= now + kSameInstantNs) due.push_back(wake);
        std::stable_sort(due.begin(), due.end(),
                         [](const Wake* a, const Wake* b) { return a->m_order < b->m_order; });
        for (Wake* wake : due) {
            std::erase(m_waiting, wake);
            wake->m_active = false;
            m_serving.push_back(wake);
        }
        Arm();
        // A callback may stop or destroy a wake not yet served, which takes it off this list; one that
        // spins the event loop may find the rest served by a nested call.
        while (!m_serving.empty()) {
            Wake* wake = m_serving.front();
            m_serving.erase(m_serving.begin());
            wake->m_onWake();
        }
    }

    static inline Schedule* s_schedule = nullptr;
    QTimer m_timer;
    int64_t m_armedFor = 0;
    std::vector<Wake*> m_waiting;
    std::vector<Wake*> m_serving;
};

Wake::Wake(Order order, std::function<void()> onWake) : m_order(order), m_onWake(std::move(onWake)) {}

Wake::~Wake() {
    if (Schedule* schedule = Schedule::IfAny()) schedule->Remove(this);
}

void Wake::StartIn(int ms) {
    StartAt(NowNs() + std::max(0, ms) * kMsNs);
}

void Wake::StartNearGrid(int ms) {
    const int64_t now = NowNs();
    constexpr int64_t step = kStepMs * kMsNs;
    int64_t at = (now + std::max(0, ms) * kMsNs + step / 2) / step * step;
    if (at <= now) at += step;
    StartAt(at);
}

void Wake::StartAt(int64_t dueNs) {
    Schedule* schedule = Schedule::Get();
    if (!schedule) return;
    m_dueNs = dueNs;
    m_active = true;
    schedule->Add(this);
}

void Wake::Stop() {
    m_active = false;
    if (Schedule* schedule = Schedule::IfAny()) schedule->Remove(this);
}
}  // namespace WakeGrid
