#include "plans/ShownFrame.h"

std::string ShownFrame(std::string_view frame) {
    std::string shown;
    shown.reserve(frame.size() + 8);
    const auto put = [&shown](unsigned code) {
        if (code < 0x80) {
            shown += static_cast<char>(code);
        } else if (code < 0x800) {
            shown += static_cast<char>(0xC0 | (code >> 6));
            shown += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            shown += static_cast<char>(0xE0 | (code >> 12));
            shown += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            shown += static_cast<char>(0x80 | (code & 0x3F));
        }
    };
    for (const char c : frame) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t')
            put(0x2400 + byte);
        else if (byte == 0x7F)
            put(0x2421);
        else
            put(byte);
    }
    return shown;
}
