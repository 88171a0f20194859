#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A board served over the network: rfc2217://host:port (telnet with the COM-PORT option), socket://host:port
// (plain TCP), and the same inside TLS as rfc2217+tls:// and socket+tls://. TLS addresses may name the files
// to trust and to show: ?ca=PATH&cert=PATH&key=PATH.
struct NetworkAddress {
    enum class Kind { Rfc2217, Socket };
    Kind kind = Kind::Socket;
    bool tls = false;
    // Without the brackets an IPv6 address is written in.
    std::string host;
    std::uint16_t port = 0;
    std::string caFile, certFile, keyFile;

    // "rack3:2001", "[::1]:2001".
    std::string Display() const;
};

// Whether the text starts with one of the four schemes, so it is meant as a network address and not as a
// serial port name.
bool LooksLikeNetworkAddress(std::string_view text);

// The address in the text, or nullopt with the reason in *why ("no port", "port out of range", ...).
std::optional<NetworkAddress> ParseNetworkAddress(std::string_view text, std::string* why);
