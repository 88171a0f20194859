/*
 * Turns an address text into its parts, or into a reason for refusing it. The scheme settles kind
 * and TLS, then the options are cut off at the first '?', the host is separated from the port, and
 * the options are read last. Each step returns false through Fail, which records the reason, so
 * the first problem met is the one reported. Names and files are judged by their spelling alone;
 * nothing is looked up or opened.
 */
#include "link/NetworkAddress.h"

#include <array>
#include <utility>

namespace {

struct Scheme {
    // Must be lower case, since FindScheme lowers just the text it compares.
    std::string_view prefix;
    NetworkAddress::Kind kind;
    bool tls;
};

constexpr std::array<Scheme, 4> kSchemes{{
    {"rfc2217://", NetworkAddress::Kind::Rfc2217, false},
    {"socket://", NetworkAddress::Kind::Socket, false},
    {"rfc2217+tls://", NetworkAddress::Kind::Rfc2217, true},
    {"socket+tls://", NetworkAddress::Kind::Socket, true},
}};

// Host names are limited to this by DNS.
constexpr std::size_t kMaxHostLength = 253;

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Schemes are case-insensitive, as in URLs.
const Scheme* FindScheme(std::string_view text) {
    for (const Scheme& scheme : kSchemes) {
        if (text.size() < scheme.prefix.size()) continue;
        bool same = true;
        for (std::size_t i = 0; same && i < scheme.prefix.size(); ++i)
            same = Lower(text[i]) == scheme.prefix[i];
        if (same) return &scheme;
    }
    return nullptr;
}

bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (Lower(c) >= 'a' && Lower(c) <= 'z');
}
bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (Lower(c) >= 'a' && Lower(c) <= 'f');
}

// An empty host passes here; Parse reports that case itself.
bool IsHostName(std::string_view host) {
    for (char c : host)
        if (!IsAlnum(c) && c != '-' && c != '.' && c != '_') return false;
    return true;
}

// Hex groups, colons and an embedded IPv4 tail, then perhaps a zone: "fe80::1%eth0".
bool IsIpv6(std::string_view host) {
    // Without a '%', percent is npos and substr takes the whole host as the address.
    const std::size_t percent = host.find('%');
    const std::string_view address = host.substr(0, percent);
    if (address.find(':') == std::string_view::npos) return false;
    for (char c : address)
        if (!IsHex(c) && c != ':' && c != '.') return false;
    if (percent == std::string_view::npos) return true;
    const std::string_view zone = host.substr(percent + 1);
    if (zone.empty()) return false;
    for (char c : zone)
        if (!IsAlnum(c) && c != '-' && c != '.' && c != '_') return false;
    return true;
}

// Returns false so that a caller can record the reason and leave in one statement. A null why
// drops the reason.
bool Fail(std::string* why, std::string reason) {
    if (why) *why = std::move(reason);
    return false;
}

bool ParsePort(std::string_view text, std::uint16_t& port, std::string* why) {
    if (text.empty()) return Fail(why, "no port");
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return Fail(why, "the port is not a number: \"" + std::string(text) + "\"");
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked inside the loop so that a long run of digits cannot wrap the 32-bit value.
        // Leading zeros do no harm: "02001" is 2001.
        if (value > 65535) return Fail(why, "port out of range (1 to 65535)");
    }
    // Catches "0" and "000", which pass the upper limit.
    if (value == 0) return Fail(why, "port out of range (1 to 65535)");
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Relies on address.tls, which Parse sets from the scheme beforehand.
bool ParseOptions(std::string_view text, NetworkAddress& address, std::string* why) {
    if (!address.tls) return Fail(why, "options are for TLS addresses only (rfc2217+tls://, socket+tls://)");
    std::size_t start = 0;
    // The "<=" gives a trailing '&' one more round: after "ca=a&" start equals the size 5, and the
    // empty option is refused. A bare '?' fails the same way. After a normal last option start is
    // size + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view option = text.substr(start, end - start);
        start = end + 1;
        if (option.empty()) return Fail(why, "an empty option (a stray '?' or '&')");
        const std::size_t equals = option.find('=');
        const std::string name(option.substr(0, equals));
        std::string* file = name == "ca"     ? &address.caFile
                            : name == "cert" ? &address.certFile
                            : name == "key"  ? &address.keyFile
                                             : nullptr;
        if (!file) return Fail(why, "unknown option \"" + name + "\" (ca, cert or key)");
        if (equals == std::string_view::npos) return Fail(why, "option \"" + name + "\" has no value");
        const std::string_view value = option.substr(equals + 1);
        if (value.empty()) return Fail(why, "option \"" + name + "\" has no value");
        if (value.find('=') != std::string_view::npos)
            return Fail(why, "option \"" + name + "\" has a second '=' (a path here cannot hold '=' or '&')");
        // An empty string can stand for "not given yet" because empty values were refused above.
        if (!file->empty()) return Fail(why, "option \"" + name + "\" is given twice");
        *file = value;
    }
    // The two differ just when one is given without the other.
    if (address.certFile.empty() != address.keyFile.empty())
        return Fail(why, "cert and key go together: give both or neither");
    return true;
}

bool Parse(std::string_view text, NetworkAddress& address, std::string* why) {
    const Scheme* scheme = FindScheme(text);
    if (!scheme)
        return Fail(why, "not a network address (rfc2217://, socket://, rfc2217+tls:// or socket+tls://)");
    address.kind = scheme->kind;
    address.tls = scheme->tls;
    text.remove_prefix(scheme->prefix.size());
    std::string_view options;
    bool hasOptions = false;
    // Cut off before host and port are read, so a ':', '/' or ']' in a file path cannot be
    // mistaken for part of the address.
    if (const std::size_t question = text.find('?'); question != std::string_view::npos) {
        options = text.substr(question + 1);
        text = text.substr(0, question);
        hasOptions = true;
    }
    // The cast keeps bytes from 0x80 up from comparing as negative where char is signed. The host
    // checks refuse such bytes, while option values may hold them.
    for (char c : text)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            return Fail(why, "a space or control character in the address");
    // File paths may hold spaces.
    for (char c : options)
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7f)
            return Fail(why, "a control character in an option");

    std::string_view host;
    std::string_view rest;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return Fail(why, "no closing ']' after the IPv6 address");
        host = text.substr(1, close - 1);
        if (!IsIpv6(host)) return Fail(why, "not an IPv6 address in brackets: \"" + std::string(host) + "\"");
        rest = text.substr(close + 1);
    } else {
        // Splitting at the last colon leaves "::1" as the host of "::1:2001", and the colon still
        // in it leads to the hint about brackets.
        const std::size_t colon = text.rfind(':');
        host = text.substr(0, colon == std::string_view::npos ? text.size() : colon);
        // The colon stays in rest, as it does after a bracketed host, so both branches share the
        // port checks below.
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
        if (host.find(':') != std::string_view::npos)
            return Fail(why, "an IPv6 address goes in brackets, as in [::1]:2001");
        // An empty host is let through to get the clearer "no host" below.
        if (host.find('/') != std::string_view::npos || host.find('@') != std::string_view::npos ||
            (!host.empty() && !IsHostName(host)))
            return Fail(why, "not a host name: \"" + std::string(host) + "\"");
    }
    if (host.empty()) return Fail(why, "no host");
    if (host.size() > kMaxHostLength) return Fail(why, "the host name is too long");
    if (rest.empty()) return Fail(why, "no port");
    if (rest.front() != ':') return Fail(why, "a ':' and the port must follow the host");
    rest.remove_prefix(1);
    if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos)
        return Fail(why, "unexpected \"" + std::string(rest.substr(slash)) + "\" after the port");
    if (!ParsePort(rest, address.port, why)) return false;
    address.host = host;
    // Read last, so a bad host or port is reported ahead of a bad option.
    return !hasOptions || ParseOptions(options, address, why);
}

}  // namespace

std::string NetworkAddress::Display() const {
    // A colon in the host marks IPv6, as host names from the parser cannot hold one.
    const std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return shownHost + ":" + std::to_string(port);
}

bool LooksLikeNetworkAddress(std::string_view text) {
    return FindScheme(text) != nullptr;
}

// Parse fills a local address, so a half-read one is discarded on failure. On success *why is left
// as it was.
std::optional<NetworkAddress> ParseNetworkAddress(std::string_view text, std::string* why) {
    NetworkAddress address;
    if (!Parse(text, address, why)) return std::nullopt;
    return address;
}
