#pragma once

#include <cstdint>
#include <functional>

// Wake-ups of the GUI thread shared among the timers that want one about the same time. A port read
// at a steady pace and the displays' ticks all end on instants of one grid on the steady clock, so a live
// trace costs one wake-up per instant rather than one per timer; on a virtual machine each wake-up of a
// sleeping thread costs more than most of what it then does.
//
// Only for the GUI thread, once the application object exists; a wake is not called after its
// application object has gone.
namespace WakeGrid {
constexpr int kStepMs = 50;

// Who goes first among the wakes due at one instant: reads, so that the displays drawn in the same
// wake-up show what was read.
enum class Order { Reads, Displays };

// A single-shot timer on the shared schedule. Its callback may start, stop or destroy any wake.
class Wake {
public:
    Wake(Order order, std::function<void()> onWake);
    ~Wake();
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;

    // After `ms` milliseconds; 0 is the next turn of the event loop.
    void StartIn(int ms);
    // At the grid instant nearest to `ms` milliseconds from now, that is later than now.
    void StartNearGrid(int ms);
    void Stop();
    bool Active() const { return m_active; }

private:
    friend class Schedule;
    void StartAt(int64_t dueNs);

    Order m_order;
    std::function<void()> m_onWake;
    int64_t m_dueNs = 0;
    bool m_active = false;
};
}  // namespace WakeGrid
