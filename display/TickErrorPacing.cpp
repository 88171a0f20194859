/*
 * Keeps at most one failure waiting: Failed takes it in, and Due, asked with the current time,
 * lets it go.
 */
#include "display/TickErrorPacing.h"

TickErrorPacing::Verdict TickErrorPacing::Failed(int64_t nowMs, bool boxOpen,
                                                 std::optional<int64_t> boxClosedMs) {
    if (m_held) return Verdict::Drop;
    if (boxOpen || !boxClosedMs || nowMs - *boxClosedMs >= kQuietMs) return Verdict::Show;
    m_held = true;
    // A box closed at 5000 and a failure at 5400 give 6000.
    m_dueMs = *boxClosedMs + kQuietMs;
    return Verdict::Hold;
}

bool TickErrorPacing::Due(int64_t nowMs, bool boxOpen, std::optional<int64_t> boxClosedMs) {
    if (!m_held) return false;
    if (!boxOpen && boxClosedMs && nowMs - *boxClosedMs < kQuietMs) {
        m_dueMs = *boxClosedMs + kQuietMs;
        return false;
    }
    m_held = false;
    return true;
}
