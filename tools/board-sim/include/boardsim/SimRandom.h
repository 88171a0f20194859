#pragma once

#include <cstdint>
#include <random>

namespace tolvane::boardsim {

// Seeded so that every simulated run can be replayed exactly; mt19937_64 output is fixed by the
// standard, unlike the <random> distributions, so ranges are derived by hand.
class SimRandom {
public:
    explicit SimRandom(std::uint64_t seed) : m_engine(seed) {}

    std::uint64_t next() { return m_engine(); }

    // Inclusive range; modulo bias is irrelevant for simulated noise.
    int between(int low, int high) {
        if (high <= low) {
            return low;
        }
        const auto span = static_cast<std::uint64_t>(high - low) + 1;
        return low + static_cast<int>(next() % span);
    }

    bool chance(unsigned percent) { return next() % 100 < percent; }

private:
    std::mt19937_64 m_engine;
};

}  // namespace tolvane::boardsim
