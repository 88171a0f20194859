#pragma once

#include <string>
#include <string_view>

// How a reply's byte is shown, as a Unicode code point: a control character as its picture (U+2400 to
// U+241F, U+2421 for DEL), so a reply never breaks into two lines; tab and every other byte as its
// Latin-1 character.
constexpr unsigned ShownCode(unsigned char byte) {
    if (byte < 0x20 && byte != '\t') return 0x2400 + byte;
    if (byte == 0x7F) return 0x2421;
    return byte;
}

// Whether a code point is one of the pictures ShownCode gives a control character.
constexpr bool IsControlPicture(unsigned code) {
    return (code >= 0x2400 && code < 0x2420) || code == 0x2421;
}

// Appends a code point below U+10000 as UTF-8.
inline void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Appends bytes as the log shows them, in UTF-8.
inline void AppendShownUtf8(std::string& out, std::string_view bytes) {
    for (const char c : bytes) AppendUtf8(out, ShownCode(static_cast<unsigned char>(c)));
}

// The bytes back from text as AppendShownUtf8 writes it: a picture stands for its control character, a
// Latin-1 character for its byte. Anything else (a character beyond Latin-1, broken UTF-8) is kept as
// its bytes.
inline std::string BytesFromShownUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
        if (c >= 0xC2 && c <= 0xC3 && i + 1 < text.size() && (next(1) & 0xC0) == 0x80) {
            out += static_cast<char>(((c & 0x1F) << 6) | (next(1) & 0x3F));
            i += 2;
            continue;
        }
        if (c == 0xE2 && i + 2 < text.size() && next(1) == 0x90 && (next(2) & 0xC0) == 0x80) {
            const unsigned code = 0x2400 + (next(2) & 0x3F);
            if (IsControlPicture(code)) {
                out += static_cast<char>(code == 0x2421 ? 0x7F : code - 0x2400);
                i += 3;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}
