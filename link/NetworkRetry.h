#pragma once

#include <cstdint>

// When to try again to reach a network port whose connection was lost. Nothing tells the console that
// a server is back, so it tries on a clock: soon at first (a server restarted is back within a second),
// then with a pause that doubles, never more than kLongestMs apart.
class NetworkRetry {
public:
    static constexpr int64_t kFirstMs = 250;
    static constexpr int64_t kLongestMs = 3000;

    void Reset() { m_nextMs = kFirstMs; }
    // The pause before the next attempt, after one more failed.
    int64_t AfterFailure() {
        const int64_t pause = m_nextMs;
        m_nextMs = m_nextMs * 2 > kLongestMs ? kLongestMs : m_nextMs * 2;
        return pause;
    }

private:
    int64_t m_nextMs = kFirstMs;
};
