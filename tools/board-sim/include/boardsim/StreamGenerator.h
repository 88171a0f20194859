#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "boardsim/SimRandom.h"

namespace tolvane::boardsim {

struct StreamOptions {
    bool crlf = false;
    // Characters of a valid frame before its CR: "#!", the digits, then '_' up to this width.
    std::size_t width = 6;
    // Percentage of valid frames preceded by hostile content; 0 disables soak content.
    unsigned soakPercent = 0;
};

// Produces the continuous value stream. Valid frames are exactly "#!" + 4 digits (then '_' up to the
// width) + CR (CR LF with crlf or occasionally under soak) carrying valueAt(i); nothing else it emits
// starts with "#!".
class StreamGenerator {
public:
    static constexpr int kFirstValue = 1000;
    static constexpr int kValueSpan = 9000;
    static constexpr std::size_t kMinOverlong = 2000;
    static constexpr std::size_t kMaxOverlong = 20000;

    StreamGenerator(StreamOptions options, std::uint64_t seed);

    // Appends the next valid frame, under soak possibly preceded by hostile content.
    void appendNext(std::string& out);
    std::uint64_t produced() const { return m_produced; }

    static int valueAt(std::uint64_t index) {
        return kFirstValue + static_cast<int>(index % static_cast<std::uint64_t>(kValueSpan));
    }
    // Bytes that are never '#' or CR, so a host ignores them between frames.
    static void appendJunk(SimRandom& random, std::string& out, std::size_t count);

private:
    void appendOverlong(std::string& out);

    StreamOptions m_options;
    SimRandom m_random;
    std::uint64_t m_produced = 0;
};

}  // namespace tolvane::boardsim
