#pragma once

#include <cstdint>
#include <optional>
#include <string>

// When to try again to open a board that went away, and what to tell the operator meanwhile. Plain
// rules on a millisecond clock; the console's watch on the device folders says when something changed.
//
// Nothing is tried on a clock while the board's name is absent: its return shows as a change. Once the
// name is there, udev may still be setting the node's group and mode, or another program may have
// taken it: tried again quickly for a few seconds after the change, then once a second, so a program
// that lets go of the board hands it back without costing the waiting console anything to speak of.
class ReturnPolicy {
public:
    static constexpr int64_t kSettleMs = 5000;
    static constexpr int64_t kQuickRetryMs = 100;
    static constexpr int64_t kSlowRetryMs = 1000;

    enum class Outcome { Opened, Absent, InUse, Denied, Failed };
    // What an open's OS error says about the board: absent, taken by another program, not allowed yet.
    static Outcome Classify(int osError);

    // The folders changed: the next attempt is due now.
    void Changed(int64_t nowMs) { m_changedMs = nowMs; }
    // After an attempt: the delay before the next, or none to wait for a change.
    std::optional<int64_t> AfterAttempt(Outcome outcome, int64_t nowMs);
    // Why the board, though there, is not taken yet; empty while it is simply away.
    const std::string& Reason() const { return m_reason; }

private:
    int64_t m_changedMs = 0;
    std::string m_reason;
};
