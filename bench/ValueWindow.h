#pragma once

#include <array>
#include <cstddef>

#include "link/ValueFrame.h"

// The benchmarks' own copy of the last 200 values, oldest at index 0, to check what the console shows.
// A ring: pushing moves no values, so the copy costs the measured path next to nothing.
class ValueWindow {
public:
    double Value(int index) const { return m_values[Slot(index)]; }
    void Push(double newest) {
        m_values[m_oldest] = newest;
        m_oldest = m_oldest + 1 == kValueWindowSize ? 0 : m_oldest + 1;
    }

private:
    size_t Slot(int index) const {
        const int slot = m_oldest + index;
        return static_cast<size_t>(slot >= kValueWindowSize ? slot - kValueWindowSize : slot);
    }

    std::array<double, kValueWindowSize> m_values{};
    int m_oldest = 0;
};
