#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "link/ValueFrame.h"

// When each value of the window arrived, wall-clock milliseconds since 1970, kept beside the values:
// index 0 the oldest, kValueWindowSize - 1 the newest. The start-up values never arrived and have no
// time. A ring, so a stamp costs the same however fast values come.
class ArrivalTimes {
public:
    void Stamp(int64_t unixMs) {
        m_times[m_next] = unixMs;
        m_next = (m_next + 1) % kValueWindowSize;
        ++m_stamped;
    }
    std::optional<int64_t> At(int index) const {
        if (index < 0 || index >= kValueWindowSize) return std::nullopt;
        if (static_cast<uint64_t>(kValueWindowSize - index) > m_stamped) return std::nullopt;
        return m_times[(m_next + static_cast<size_t>(index)) % kValueWindowSize];
    }

private:
    std::array<int64_t, kValueWindowSize> m_times{};
    size_t m_next = 0;
    uint64_t m_stamped = 0;
};
