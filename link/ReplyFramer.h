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
        // Starts with "#", holds no CR, and has a NUL after its last character. A NUL received inside the
        // frame stays in it, so C-string readers see the frame up to that byte.
        const char* text;
        size_t length;
        bool truncated;
    };

    // Every byte counts, NUL included: line noise and a BREAK read as NUL, and dropping what follows
    // one would lose good frames. `onFrame(const Frame&)` runs for each completed frame, in order,
    // before the next is searched.
    template <class Sink>
    void Feed(const char* data, size_t size, Sink&& onFrame) {
        const char* p = data;
        const char* const end = data + size;
        while (p < end) {
            if (!m_open) {
                const char* hash = *p == '#' ? p : Find(p, end, '#');
                if (!hash) return;
                m_open = true;
                m_truncated = false;
                m_frame[0] = '#';
                m_length = 1;
                p = hash + 1;
                continue;
            }
            const char* const cr = Find(p, end, '\r');
            const char* const stop = cr ? cr : end;
            Append(p, static_cast<size_t>(stop - p));
            if (!cr) return;
            m_frame[m_length] = '\0';
            m_open = false;
            p = cr + 1;
            onFrame(Frame{m_frame, m_length, m_truncated});
        }
    }

    // The same frames, but a frame that lies whole in `data` is handed over where it stands, its CR
    // overwritten by a NUL: no copy. Frames begun in an earlier chunk, running past this one or past the
    // limit are copied as by the other Feed.
    template <class Sink>
    void Feed(char* data, size_t size, Sink&& onFrame) {
        char* p = data;
        char* const end = data + size;
        if (m_open) {
            const char* const cr = Find(p, end, '\r');
            if (!cr) return Feed(static_cast<const char*>(p), size, onFrame);
            Feed(static_cast<const char*>(p), static_cast<size_t>(cr + 1 - p), onFrame);
            p = data + (cr + 1 - data);
        }
        while (p < end) {
            const char* const hash = *p == '#' ? p : Find(p, end, '#');
            if (!hash) return;
            const char* const cr = Find(hash + 1, end, '\r');
            const size_t length = cr ? static_cast<size_t>(cr - hash) : 0;
            if (!cr || length > kMaxFrameLength) return Feed(hash, static_cast<size_t>(end - hash), onFrame);
            char* const frame = data + (hash - data);
            frame[length] = '\0';
            p = frame + length + 1;
            onFrame(Frame{frame, length, false});
        }
    }

    // Ends the frame the line's loss cut off, handed on as truncated: the rest of it never comes, and
    // the first frame after the return must not be taken for it.
    template <class Sink>
    void EndCutOff(Sink&& onFrame) {
        if (!m_open) return;
        m_frame[m_length] = '\0';
        m_open = false;
        onFrame(Frame{m_frame, m_length, true});
    }

    // Characters of the incomplete frame waiting for its CR.
    size_t Pending() const { return m_open ? m_length : 0; }

private:
    // Replies are short: a plain loop over the first bytes saves the call into the C library, which
    // still takes over for long runs.
    static constexpr size_t kShortRun = 16;

    static const char* Find(const char* p, const char* end, char c) {
        const char* const inlineEnd = static_cast<size_t>(end - p) > kShortRun ? p + kShortRun : end;
        for (; p < inlineEnd; ++p)
            if (*p == c) return p;
        if (p == end) return nullptr;
        return static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p)));
    }

    void Append(const char* p, size_t n) {
        const size_t room = kMaxFrameLength - m_length;
        if (n > room) {
            m_truncated = true;
            n = room;
        }
        char* const to = m_frame + m_length;
        if (n > kShortRun)
            std::memcpy(to, p, n);
        else
            for (size_t i = 0; i < n; ++i) to[i] = p[i];
        m_length += n;
    }

    char m_frame[kMaxFrameLength + 1] = {};
    size_t m_length = 0;
    bool m_open = false;
    bool m_truncated = false;
};
