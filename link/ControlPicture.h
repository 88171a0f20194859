#pragma once

// How a reply's byte is shown, as a Unicode code point: a control character as its picture (U+2400 to
// U+241F, U+2421 for DEL), so a reply never breaks into two lines; tab and every other byte as its
// Latin-1 character.
constexpr unsigned ShownCode(unsigned char byte) {
    if (byte < 0x20 && byte != '\t') return 0x2400 + byte;
    if (byte == 0x7F) return 0x2421;
    return byte;
}
