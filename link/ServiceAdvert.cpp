#include "link/ServiceAdvert.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "link/NetworkAddress.h"

namespace {

// A DNS-SD instance name is at most 63 bytes.
constexpr size_t kLongestInstance = 63;

std::nullopt_t Refused(std::string* why, const char* reason) {
    if (why) *why = reason;
    return std::nullopt;
}

// Printable, valid UTF-8 (no overlong forms or surrogates), no control character anywhere.
bool PrintableUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F) return false;
            ++i;
            continue;
        }
        size_t length = 0;
        char32_t code = 0;
        if ((byte & 0xE0) == 0xC0) {
            length = 2;
            code = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            code = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            code = byte & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr std::array<char32_t, 5> kLeast = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        // C1 controls, and what shows as nothing or as another kind of space, so that no name can pass
        // for another in the list: no-break and wide spaces, zero-width and direction marks, line and
        // paragraph separators, the byte-order mark.
        if ((code >= 0x80 && code <= 0xA0) || code == 0xAD || code == 0x034F || code == 0x061C ||
            code == 0x1680 || code == 0x180E || (code >= 0x2000 && code <= 0x200F) ||
            (code >= 0x2028 && code <= 0x202F) || (code >= 0x205F && code <= 0x206F) || code == 0x3000 ||
            code == 0xFEFF || (code >= 0xFFF9 && code <= 0xFFFB))
            return false;
        i += length;
    }
    return true;
}

bool DottedQuad(std::string_view text) {
    int parts = 0;
    size_t i = 0;
    while (i <= text.size()) {
        size_t end = text.find('.', i);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(i, end - i);
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        if (std::stoi(std::string(part)) > 255) return false;
        ++parts;
        i = end + 1;
    }
    return parts == 4;
}

// Hex digits, colons and at most one "::"; a scope (%eth0) is text and is not taken.
bool Ipv6(std::string_view text) {
    if (text.size() < 2 || text.size() > 39) return false;
    if (!std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':'; }))
        return false;
    return std::count(text.begin(), text.end(), ':') >= 2;
}

bool Reachable(std::string_view host) {
    if (host.find(':') == std::string_view::npos) {
        const int first = std::stoi(std::string(host.substr(0, host.find('.'))));
        return first != 0 && first != 127 && first < 224;
    }
    std::string lower(host);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return lower != "::" && lower != "::1" && lower.rfind("ff", 0) != 0;
}

struct Stack {
    std::string_view text;
    const char* scheme;
};
// ser2net 4.6 (Debian 13) advertises an rfc2217 accepter as plain "telnet": such a port is opened as
// rfc2217, and a server that turns out to speak telnet alone refuses the COM-PORT option at the open,
// which then fails with that reason.
constexpr std::array<Stack, 6> kStacks = {{
    {"telnet(rfc2217),tcp", "rfc2217://"},
    {"telnet,tcp", "rfc2217://"},
    {"tcp", "socket://"},
    {"telnet(rfc2217),ssl,tcp", "rfc2217+tls://"},
    {"telnet,ssl,tcp", "rfc2217+tls://"},
    {"ssl,tcp", "socket+tls://"},
}};

}  // namespace

bool IsAdvertisedName(const std::string& name) {
    const std::string_view mark = kNetworkMark;
    return name.size() > mark.size() && std::string_view(name).substr(name.size() - mark.size()) == mark;
}

std::string AdvertisedFormOf(const std::string& name) {
    return IsAdvertisedName(name) ? name : name + kNetworkMark;
}

std::optional<AdvertisedPort> PortFromAdvert(const ServiceAdvert& advert, std::string* why) {
    const std::string_view instance = advert.instance;
    if (instance.empty() || instance.size() > kLongestInstance)
        return Refused(why, "no instance name of a usable length");
    // Runs of spaces would push the mark out of sight.
    if (!PrintableUtf8(instance) || instance.find('/') != std::string_view::npos ||
        instance.find("  ") != std::string_view::npos || instance.front() == ' ' || instance.back() == ' ')
        return Refused(why, "an instance name that is not printable text");

    std::optional<std::string_view> stack;
    for (const std::string& record : advert.txt) {
        const std::string_view text = record;
        if (text.substr(0, 12) != "gensiostack=") continue;
        // Two stacks leave it open which is meant.
        if (stack) return Refused(why, "more than one gensiostack record");
        stack = text.substr(12);
    }
    if (!stack) return Refused(why, "no gensiostack record");
    const auto known =
        std::find_if(kStacks.begin(), kStacks.end(), [&](const Stack& s) { return s.text == *stack; });
    if (known == kStacks.end()) return Refused(why, "a stack the console does not speak");

    std::string host;
    if (DottedQuad(advert.host))
        host = advert.host;
    else if (Ipv6(advert.host))
        host = "[" + advert.host + "]";
    else
        return Refused(why, "no numeric address");
    // A board on the network is never at this machine's own, an unspecified, a broadcast or a multicast
    // address: such an advertisement would point the console elsewhere than at a board.
    if (!Reachable(advert.host)) return Refused(why, "an address that is no board's");
    if (advert.port == 0) return Refused(why, "no port");

    const std::string address = known->scheme + host + ":" + std::to_string(advert.port);
    // What the console would open must read back as the same address.
    std::string invalid;
    if (!ParseNetworkAddress(address, &invalid)) return Refused(why, "no address the console can open");
    return AdvertisedPort{std::string(instance) + kNetworkMark, address};
}
