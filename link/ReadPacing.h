#pragma once

#include <cstdint>

// When to read a line again after a read. A fast line is read again as soon as it is readable. A slow
// one is left to gather between reads, as each wake-up costs more than the few bytes it would bring:
// the first pause after the line woke us is short, so the rest of a reply split across packets
// follows soon; a line that keeps streaming slowly is read at longer, steady intervals.
//
// Slow means under about 25 KB/s: what such a line sends during the longest pause stays well within
// what the kernel buffers for a tty.
class ReadPacing {
public:
    static constexpr int kFirstPauseMs = 20;
    static constexpr int kLongestPauseMs = 50;
    static constexpr uint64_t kSlowBytesPerMs = 25;

    // After a read that brought `bytes` (at least one): the pause before the next read in
    // milliseconds, or 0 to read again once the line is readable.
    int AfterRead(uint64_t bytes);
    // A pause ended with nothing to read: the next read comes when the line wakes us.
    void Quiet() { m_pause = 0; }
    // While a reply is being timed, a frame is read when it arrives, whatever the line's speed: its
    // arrival is judged by when it was read. Ending a prompt stretch starts the pacing afresh.
    void SetPrompt(bool prompt) {
        m_prompt = prompt;
        m_pause = 0;
    }
    bool Prompt() const { return m_prompt; }
    // Whether the pause in hand is the steady one, which need not be exact: it may end a little
    // earlier or later to share a wake-up with other timers.
    bool Steady() const { return m_pause == kLongestPauseMs; }

private:
    // The pause before the read in hand; 0 when the line woke us.
    int m_pause = 0;
    bool m_prompt = false;
};
