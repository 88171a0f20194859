#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SocketAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
};

// The addresses of an address literal ("127.0.0.1", "::1"), without asking anyone; nullopt for a name.
std::optional<std::vector<SocketAddress>> LiteralAddresses(const std::string& host, uint16_t port);

// The addresses of a host for a TCP port, from the name server: may take as long as it takes, so never
// on the GUI thread. Raises ENetwork ("no such host", ...) when there are none.
std::vector<SocketAddress> LookUpHost(const std::string& host, uint16_t port);
