/*
 * Turns a host and port into socket addresses through getaddrinfo. Both public functions share
 * LookUp: one restricts it to address literals and answers nullopt on failure, the other may ask
 * the name server and turns each failure into an ENetwork with an OS error number.
 */
#include "platform/network/HostLookup.h"

#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/network/NetworkError.h"

namespace {

using AddressList = std::unique_ptr<addrinfo, void (*)(addrinfo*)>;

int LookUp(const std::string& host, uint16_t port, bool numericOnly, std::vector<SocketAddress>& found) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST makes a name fail at once instead of being looked up; AI_ADDRCONFIG leaves
    // out address families this machine has no address for.
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG | (numericOnly ? AI_NUMERICHOST : 0);
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (status != 0) return status;
    const AddressList owned(list, ::freeaddrinfo);
    // Keeps getaddrinfo's order, which puts the preferred addresses first.
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddress address;
        std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        found.push_back(address);
    }
    return 0;
}

}  // namespace

std::optional<std::vector<SocketAddress>> LiteralAddresses(const std::string& host, uint16_t port) {
    std::vector<SocketAddress> found;
    if (LookUp(host, port, true, found) == 0 && !found.empty()) return found;
    return std::nullopt;
}

std::vector<SocketAddress> LookUpHost(const std::string& host, uint16_t port) {
    std::vector<SocketAddress> found;
    const int status = LookUp(host, port, false, found);
    if (status == EAI_AGAIN) throw ENetwork("the name server does not answer", ETIMEDOUT);
    if (status == EAI_NONAME || status == EAI_NODATA || (status == 0 && found.empty()))
        throw ENetwork("no such host", EHOSTUNREACH);
    // For EAI_SYSTEM alone the reason is in errno, not in the status.
    if (status == EAI_SYSTEM) throw ENetwork(std::strerror(errno), errno);
    if (status != 0) throw ENetwork(::gai_strerror(status), EHOSTUNREACH);
    return found;
}
