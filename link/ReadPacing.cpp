/*
 * Judges speed by the bytes gathered over the last pause: after 40 ms, 1000 bytes count as fast.
 */
#include "link/ReadPacing.h"

#include <algorithm>

int ReadPacing::AfterRead(uint64_t bytes) {
    if (m_prompt) return 0;
    const int gathered = std::max(m_pause, kFirstPauseMs);
    if (bytes >= kSlowBytesPerMs * static_cast<uint64_t>(gathered)) {
        m_pause = 0;
        return 0;
    }
    // Slow reads in a row pause 20, 40, then 50 ms.
    m_pause = m_pause == 0 ? kFirstPauseMs : std::min(2 * m_pause, kLongestPauseMs);
    return m_pause;
}
