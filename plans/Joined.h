#pragma once

#include <string>
#include <string_view>

// Messages are built by appending their parts: GCC 12 at -O3 warns falsely (-Wrestrict) on
// "text" + std::string.
inline void AppendPart(std::string& to, std::string_view part) {
    to.append(part);
}
inline void AppendPart(std::string& to, long long number) {
    to.append(std::to_string(number));
}

template <class... Parts>
std::string Joined(const Parts&... parts) {
    std::string text;
    (AppendPart(text, parts), ...);
    return text;
}
