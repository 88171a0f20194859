#include "link/ValueFrame.h"

namespace {
// The "C" locale's classes, whatever locale the GUI toolkit has set.
bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
}  // namespace

std::optional<int32_t> ReadValueFrame(const char* frame) {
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
