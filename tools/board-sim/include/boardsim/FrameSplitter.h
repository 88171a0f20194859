#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::boardsim {

struct SplitFrame {
    enum class Kind { Complete, Overlong };
    Kind kind = Kind::Complete;
    // From '#' up to (not including) the CR; for Overlong only the retained prefix.
    std::string text;
};

// Push-style splitter for host command frames: '#' opens, CR closes, anything outside a frame is
// ignored. Memory is bounded by maxLength whatever the input.
class FrameSplitter {
public:
    static constexpr std::size_t kDefaultMaxLength = 32;

    explicit FrameSplitter(std::size_t maxLength = kDefaultMaxLength);

    void push(std::string_view bytes, std::vector<SplitFrame>& out);
    void reset();
    std::size_t bufferedSize() const { return m_buffer.size(); }
    std::size_t maxLength() const { return m_maxLength; }

private:
    enum class State { Idle, InFrame, Discarding };

    std::size_t m_maxLength = kDefaultMaxLength;
    State m_state = State::Idle;
    std::string m_buffer;
};

}  // namespace tolvane::boardsim
