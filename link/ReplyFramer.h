#pragma once

#include <cstddef>
#include <cstring>

// Cuts reply frames out of received chunks: a frame runs from a "#" up to, not including, the next CR.
// Push-style and linear in the bytes fed: each byte is looked at once and nothing is moved per frame.
//
// Limits: text outside a frame can never become part of one, so it is dropped at once instead of
// waiting in a buffer. A frame keeps its first kMaxFrameLength characters; the rest up to its CR is
// dropped and the frame is marked truncated, so an overlong frame never swallows the frames after it.
class ReplyFramer {
public:
    static constexpr size_t kMaxFrameLength = 999;

    struct Frame {
        const char* text;  // NUL-terminated, starts with "#", holds no CR
        size_t length;
        bool truncated;
    };

    // A chunk counts up to its first NUL byte; the NUL and the rest of that chunk are dropped.
    // `onFrame(const Frame&)` runs for each completed frame, in order, before the next is searched.
    template <class Sink>
    void Feed(const char* data, size_t size, Sink&& onFrame) {
        if (const void* nul = std::memchr(data, '\0', size)) size = static_cast<const char*>(nul) - data;
        const char* p = data;
        const char* const end = data + size;
        while (p < end) {
            if (!m_open) {
                const auto* hash = static_cast<const char*>(std::memchr(p, '#', end - p));
                if (!hash) return;
                m_open = true;
                m_truncated = false;
                m_frame[0] = '#';
                m_length = 1;
                p = hash + 1;
                continue;
            }
            const auto* cr = static_cast<const char*>(std::memchr(p, '\r', end - p));
            const char* const stop = cr ? cr : end;
            Append(p, static_cast<size_t>(stop - p));
            if (!cr) return;
            m_frame[m_length] = '\0';
            m_open = false;
            p = cr + 1;
            onFrame(Frame{m_frame, m_length, m_truncated});
        }
    }

    // Characters of the incomplete frame waiting for its CR.
    size_t Pending() const { return m_open ? m_length : 0; }

private:
    void Append(const char* p, size_t n) {
        const size_t room = kMaxFrameLength - m_length;
        if (n > room) {
            m_truncated = true;
            n = room;
        }
        std::memcpy(m_frame + m_length, p, n);
        m_length += n;
    }

    char m_frame[kMaxFrameLength + 1] = {};
    size_t m_length = 0;
    bool m_open = false;
    bool m_truncated = false;
};
