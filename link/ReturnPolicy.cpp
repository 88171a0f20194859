/*
 * Turns the error of an open attempt into an outcome, and the outcome into the delay before the
 * next attempt and the reason shown meanwhile. The delay depends on the time since the last
 * Changed call.
 */
#include "link/ReturnPolicy.h"

#include <cerrno>

ReturnPolicy::Outcome ReturnPolicy::Classify(int osError) {
    switch (osError) {
        case 0:
            return Outcome::Opened;
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
        // A network port's server not answering, or not there yet: the board is as good as unplugged.
        case ECONNREFUSED:
        case ECONNRESET:
        case ETIMEDOUT:
        case EHOSTUNREACH:
        case ENETUNREACH:
            return Outcome::Absent;
        case EBUSY:
        case EAGAIN:
            return Outcome::InUse;
        case EACCES:
        case EPERM:
            return Outcome::Denied;
        default:
            return Outcome::Failed;
    }
}

std::optional<int64_t> ReturnPolicy::AfterAttempt(Outcome outcome, int64_t nowMs) {
    switch (outcome) {
        case Outcome::Opened:
        case Outcome::Absent:
            // Drops a reason left by an earlier attempt.
            m_reason.clear();
            return std::nullopt;
        case Outcome::InUse:
            m_reason = "in use by another program";
            break;
        case Outcome::Denied:
            m_reason = "no permission to open it";
            break;
        case Outcome::Failed:
            m_reason = "it does not open";
            break;
    }
    // After a change at 10000, a failure at 14999 is retried in 100 ms, one at 15000 in 1000 ms.
    return nowMs - m_changedMs < kSettleMs ? kQuickRetryMs : kSlowRetryMs;
}
