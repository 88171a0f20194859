#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

class LoopWait;

struct SocketAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
};

// The addresses of a host for a TCP port. An address literal ("127.0.0.1", "::1") is taken at once; a
// name is looked up on a thread of its own while the event loop goes on, so a slow or dead name server
// holds up nothing. Raises ENetwork when the name is unknown or the look-up takes longer than timeoutMs,
// or ECANCELED when `wait` is finished from outside meanwhile.
std::vector<SocketAddress> LookUpHost(const std::string& host, uint16_t port, int timeoutMs, LoopWait& wait);
