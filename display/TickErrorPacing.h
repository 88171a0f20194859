#pragma once

#include <cstdint>
#include <optional>

// When a failing repeat tick's error box may show. The box is modal and the ticks go on under it, so a
// box that came straight after the last one was closed would leave the operator no moment to reach
// AutoRepeat or the window's close button: a tick that fails within a second of an error box's close
// has its error held until that second is over, and is shown then. Further failures meanwhile are the
// same repeat failing again and are not held as well. Plain rules on a millisecond clock.
class TickErrorPacing {
public:
    static constexpr int64_t kQuietMs = 1000;

    enum class Verdict {
        Show,  // to the error display now (which counts it while a box is already open)
        Hold,  // held until DueMs()
        Drop,  // an earlier failure is held already
    };
    // A tick failed. `boxClosedMs`: when an error box was last closed, none if never.
    Verdict Failed(int64_t nowMs, bool boxOpen, std::optional<int64_t> boxClosedMs);

    bool Holding() const { return m_held; }
    // When the held failure may show.
    int64_t DueMs() const { return m_dueMs; }
    // The held failure's time has come: true to show it now (and it is no longer held). False while
    // another box closed since, which moves DueMs on.
    bool Due(int64_t nowMs, bool boxOpen, std::optional<int64_t> boxClosedMs);
    // The repeat was switched off: the operator has answered the failures, a held one is dropped.
    void Stopped() { m_held = false; }

private:
    bool m_held = false;
    int64_t m_dueMs = 0;
};
