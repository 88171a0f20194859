/*
 * Produces the stream one frame per appendNext call, each appended to the caller's string. In soak
 * mode a frame may be preceded by hostile bytes or get a CR LF ending, but the numbered frame
 * itself always follows. The random choices come from m_random, seeded in the constructor.
 */
#include "boardsim/StreamGenerator.h"

namespace tolvane::boardsim {

StreamGenerator::StreamGenerator(StreamOptions options, std::uint64_t seed)
    : m_options(options), m_random(seed) {}

void StreamGenerator::appendNext(std::string& out) {
    bool crlf = m_options.crlf;
    if (m_options.soakPercent > 0 && m_random.chance(m_options.soakPercent)) {
        switch (m_random.between(0, 4)) {
            case 0:
                appendOverlong(out);
                break;
            case 1:
                out.append(static_cast<std::size_t>(m_random.between(1, 64)), '\0');
                break;
            case 2:
                crlf = true;
                break;
            case 3:
                out.append(static_cast<std::size_t>(m_random.between(1, 4)), '\n');
                break;
            default:
                appendJunk(m_random, out, static_cast<std::size_t>(m_random.between(1, 32)));
                break;
        }
    }
    const int value = valueAt(m_produced++);
    out += "#!";
    out += std::to_string(value);
    // The first six characters are "#!" and four digits, so a width of 10 adds four '_'.
    if (m_options.width > 6) out.append(m_options.width - 6, '_');
    out += crlf ? "\r\n" : "\r";
}

void StreamGenerator::appendJunk(SimRandom& random, std::string& out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        char c = 0;
        switch (random.between(0, 7)) {
            case 0:
            case 1:
                c = '\n';
                break;
            case 2:
                c = '\0';
                break;
            case 3:
                c = static_cast<char>(random.between(0x80, 0xFF));
                break;
            default:
                c = static_cast<char>(random.between(0x20, 0x7E));
                break;
        }
        // '#' is replaced because it would start a frame at the receiver. CR cannot occur either:
        // none of the choices above yields 0x0D.
        out.push_back(c == '#' ? '*' : c);
    }
}

void StreamGenerator::appendOverlong(std::string& out) {
    const auto length = static_cast<std::size_t>(
        m_random.between(static_cast<int>(kMinOverlong), static_cast<int>(kMaxOverlong)));
    out.push_back('#');
    // Never "#!": only valid stream frames may start that way.
    out.push_back('~');
    // The '~' counts towards length, so 2000 means '#', '~', 1999 junk bytes and the CR.
    appendJunk(m_random, out, length - 1);
    out.push_back('\r');
}

}  // namespace tolvane::boardsim
