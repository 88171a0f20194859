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

// Appends bytes as the log shows them, in UTF-8.
inline void AppendShownUtf8(std::string& out, std::string_view bytes) {
    for (const char c : bytes) {
        const unsigned code = ShownCode(static_cast<unsigned char>(c));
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
}
