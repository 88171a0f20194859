#pragma once

#include <cstdint>
#include <optional>

// The number a value frame carries: "#", "!", then an integer read as scanf's "%d" reads it (leading
// white space, an optional sign, decimal digits; whatever follows is ignored). The frame is read up to
// its first NUL, so a NUL received inside a frame ends the number as any other non-digit would.
// No number is returned, and so nothing is plotted, for frames that are no value frames, for a value
// frame without digits ("#!", "#!x", "#!-") and for digits beyond the 32-bit range: the trace only ever
// shows numbers the board really sent.
std::optional<int32_t> ReadValueFrame(const char* frame);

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
