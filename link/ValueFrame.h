#pragma once

#include <cstdint>
#include <optional>

// The number a value frame carries: "#", "!", then an integer read as scanf's "%d" reads it (leading
// white space, an optional sign, decimal digits; whatever follows is ignored). The frame is read up to
// its first NUL, so a NUL received inside a frame ends the number as any other non-digit would.
// No number is returned, and so nothing is plotted, for frames that are no value frames, for a value
// frame without digits ("#!", "#!x", "#!-") and for digits beyond the 32-bit range: the trace only ever
// shows numbers the board really sent.
//
// Inline, as it is read for every frame: a call returns the optional through the stack, and loading it
// back straight after its two stores stalls the caller longer than reading the number takes.
namespace ValueFrameDetail {
// The "C" locale's classes, whatever locale the GUI toolkit has set.
inline bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
}  // namespace ValueFrameDetail

inline std::optional<int32_t> ReadValueFrame(const char* frame) {
    using ValueFrameDetail::IsDigit;
    using ValueFrameDetail::IsSpace;
    // Shorter than three characters fails below too: a NUL is neither white space, sign nor digit.
    if (frame[0] == '\0' || frame[1] != '!') return std::nullopt;
    const char* p = frame + 2;
    while (IsSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!IsDigit(*p)) return std::nullopt;
    const int64_t limit = negative ? 2147483648LL : 2147483647LL;
    int64_t magnitude = 0;
    for (; IsDigit(*p); ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > limit) return std::nullopt;
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

inline constexpr int kValueWindowSize = 200;

// Moves the values one place toward index 0, dropping the oldest, and stores the newest at the end.
// A list that can do the same in one move says so with ShiftDown; a fast board shifts millions of
// times a second.
template <class ValueList>
void ShiftIn(ValueList& values, double newest) {
    if constexpr (requires { values.ShiftDown(kValueWindowSize, newest); }) {
        values.ShiftDown(kValueWindowSize, newest);
    } else {
        for (int k = 1; k < kValueWindowSize; ++k) values.SetValue(k - 1, values.Value(k));
        values.SetValue(kValueWindowSize - 1, newest);
    }
}
