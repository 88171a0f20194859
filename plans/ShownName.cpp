#include "plans/ShownName.h"

#include "link/ControlPicture.h"
#include "plans/Utf8Sequence.h"

std::string ShownName(std::string_view name) {
    std::string shown;
    shown.reserve(name.size());
    for (size_t at = 0; at < name.size();) {
        const auto c = static_cast<unsigned char>(name[at]);
        if (c < 0x80) {
            // A tab too: it would move what follows into another column.
            AppendUtf8(shown, c == '\t' ? 0x2409 : ShownCode(c));
            ++at;
            continue;
        }
        const size_t length = Utf8SequenceLength(name, at);
        // C1 controls are U+0080 to U+009F: C2 80 to C2 9F.
        if (length == 0 || (c == 0xC2 && static_cast<unsigned char>(name[at + 1]) < 0xA0)) {
            AppendUtf8(shown, 0xFFFD);
            at += length == 0 ? 1 : length;
            continue;
        }
        shown.append(name, at, length);
        at += length;
    }
    return shown;
}

size_t ShownWidth(std::string_view text) {
    size_t width = 0;
    for (const char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return width;
}
