/*
 * Cuts a byte stream into frames that start with '#' and end at CR, appending each finished or
 * overlong one to the caller's vector. The state and partial buffer survive between push calls, so
 * a frame may arrive in several pieces. Bytes outside a frame are dropped, including an LF after
 * the CR.
 */
#include "boardsim/FrameSplitter.h"

#include <algorithm>

namespace tolvane::boardsim {

FrameSplitter::FrameSplitter(std::size_t maxLength) : m_maxLength(std::max<std::size_t>(maxLength, 2)) {
    m_buffer.reserve(m_maxLength);
}

void FrameSplitter::push(std::string_view bytes, std::vector<SplitFrame>& out) {
    for (const char c : bytes) {
        if (c == '#') {
            // Resynchronise on every '#': a truncated command must not swallow the next one.
            m_buffer.assign(1, '#');
            m_state = State::InFrame;
            continue;
        }
        switch (m_state) {
            case State::Idle:
                break;
            case State::Discarding:
                if (c == '\r') {
                    m_state = State::Idle;
                }
                break;
            case State::InFrame:
                if (c == '\r') {
                    out.push_back({SplitFrame::Kind::Complete, m_buffer});
                    m_buffer.clear();
                    // The stored length counts '#' but not the CR. With a limit of 4, "#abc" plus
                    // CR is complete, while the 'd' of "#abcd" reports "#abc" as overlong.
                    m_state = State::Idle;
                } else if (m_buffer.size() >= m_maxLength) {
                    // Reject now rather than at the CR, which may never come.
                    out.push_back({SplitFrame::Kind::Overlong, m_buffer});
                    m_buffer.clear();
                    m_state = State::Discarding;
                } else {
                    m_buffer.push_back(c);
                }
                break;
        }
    }
}

void FrameSplitter::reset() {
    m_buffer.clear();
    m_state = State::Idle;
}

}  // namespace tolvane::boardsim
