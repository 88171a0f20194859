#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "boardsim/FrameSplitter.h"
#include "boardsim/SimRandom.h"

namespace tolvane::boardsim {

// Board side of the command protocol. Time is a parameter and the noise generator is seeded, so
// a test can reproduce every reply exactly.
class BoardProtocol {
public:
    static constexpr std::string_view kLineEnd = "\r\n";
    static constexpr std::size_t kMaxEcho = 24;
    static constexpr int kAnalogueMax = 4095;

    explicit BoardProtocol(std::uint64_t seed = 1);

    // Feeds raw bytes from the host; returns one complete reply frame (ending in CR LF) per
    // command frame that was closed by these bytes.
    std::vector<std::string> receive(std::string_view bytes, double nowSeconds);

    // Reply body without line end for one complete frame ("#AIS4004" -> "#!2731").
    std::string replyTo(std::string_view frame, double nowSeconds);

    int analogueReading(double nowSeconds);
    int frequencyReading(double nowSeconds);
    int digitalLevel() const { return m_digitalLevel; }
    std::size_t bufferedSize() const { return m_splitter.bufferedSize(); }

    // True for "#!" followed by one or more decimal digits and nothing else.
    static bool isValueFrame(std::string_view frame);
    // Printable, '#'-free and capped, so an echo can never break or bloat the reply frame.
    static std::string sanitise(std::string_view text, std::size_t maxLength = kMaxEcho);

private:
    FrameSplitter m_splitter;
    SimRandom m_random;
    int m_digitalLevel = 0;
    std::vector<SplitFrame> m_frames;
};

}  // namespace tolvane::boardsim
