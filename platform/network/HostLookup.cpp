#include "platform/network/HostLookup.h"

#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/eventloop/LoopWait.h"
#include "platform/network/NetworkError.h"

namespace {

using AddressList = std::unique_ptr<addrinfo, void (*)(addrinfo*)>;

struct Query {
    std::string host;
    std::string service;
    bool numericOnly = false;
};

int LookUp(const Query& query, std::vector<SocketAddress>& found) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG | (query.numericOnly ? AI_NUMERICHOST : 0);
    addrinfo* list = nullptr;
    const int status = ::getaddrinfo(query.host.c_str(), query.service.c_str(), &hints, &list);
    if (status != 0) return status;
    const AddressList owned(list, ::freeaddrinfo);
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddress address;
        std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        found.push_back(address);
    }
    return 0;
}

// Shared by the looking thread and the waiting caller: whoever lets go last frees it, so a caller that
// gave up leaves nothing dangling for a thread still stuck in the name server.
struct Shared {
    std::mutex mutex;
    bool done = false;
    int status = 0;
    std::vector<SocketAddress> found;
    int pipe[2] = {-1, -1};
    ~Shared() {
        for (const int fd : pipe)
            if (fd >= 0) ::close(fd);
    }
};

std::string Reason(const std::string& host, int status) {
    if (status == EAI_NONAME || status == EAI_NODATA) return host + ": no such host";
    if (status == EAI_AGAIN) return host + ": the name server does not answer";
    return host + ": " + ::gai_strerror(status);
}

}  // namespace

std::vector<SocketAddress> LookUpHost(const std::string& host, uint16_t port, int timeoutMs, LoopWait& wait) {
    Query query{host, std::to_string(port), true};
    std::vector<SocketAddress> found;
    if (LookUp(query, found) == 0 && !found.empty()) return found;
    found.clear();
    query.numericOnly = false;

    auto shared = std::make_shared<Shared>();
    if (::pipe2(shared->pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw ENetwork(host + ": " + std::strerror(errno), errno);
    wait.Reset();
    QSocketNotifier answered(shared->pipe[0], QSocketNotifier::Read);
    QObject::connect(&answered, &QSocketNotifier::activated, &answered, [&] {
        answered.setEnabled(false);
        wait.Finish();
    });
    try {
        std::thread([shared, query] {
            std::vector<SocketAddress> addresses;
            const int status = LookUp(query, addresses);
            const std::lock_guard<std::mutex> lock(shared->mutex);
            shared->status = status;
            shared->found = std::move(addresses);
            shared->done = true;
            const char byte = 1;
            [[maybe_unused]] const ssize_t ignored = ::write(shared->pipe[1], &byte, 1);
        }).detach();
    } catch (const std::system_error& error) {
        throw ENetwork(host + ": " + error.what(), EAGAIN);
    }
    wait.Run(timeoutMs);
    const std::lock_guard<std::mutex> lock(shared->mutex);
    if (!shared->done && wait.Finished()) throw ENetwork(host + ": given up", ECANCELED);
    if (!shared->done) throw ENetwork(host + ": the name server does not answer", ETIMEDOUT);
    if (shared->status != 0) throw ENetwork(Reason(host, shared->status), EHOSTUNREACH);
    if (shared->found.empty()) throw ENetwork(host + ": no such host", EHOSTUNREACH);
    return shared->found;
}
