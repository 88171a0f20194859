#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "plans/Joined.h"

// A text of the plan as a message carries it: a long one as its start, "…" and its length, so that a
// line of megabytes does not travel whole into every message, title and report.
inline std::string ShortText(std::string_view text, size_t longest = 120) {
    if (text.size() <= longest) return std::string(text);
    const auto continuation = [&text](size_t at) {
        return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
    };
    size_t cut = longest;
    // Never in the middle of a UTF-8 character.
    while (cut > 0 && continuation(cut)) --cut;
    size_t characters = 0;
    for (size_t at = 0; at < text.size(); ++at) characters += continuation(at) ? 0 : 1;
    return Joined(text.substr(0, cut), "… (", characters, " characters)");
}
