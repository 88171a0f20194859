#include "platform/network/NetworkLink.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/eventloop/LoopWait.h"
#include "platform/network/HostLookup.h"
#include "platform/network/NetworkError.h"

namespace {
using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point end) {
    return static_cast<int>(
        std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count()));
}

void SetOption(int fd, int level, int name, int value) {
    // Kernels without one of these options still carry the data; the loss is then noticed later.
    ::setsockopt(fd, level, name, &value, sizeof value);
}
}  // namespace

std::string NetworkErrorText(int osError) {
    switch (osError) {
        case ECONNREFUSED:
            return "connection refused";
        case ETIMEDOUT:
            return "no answer";
        case EHOSTUNREACH:
        case ENETUNREACH:
            return "no route to the host";
        case ECONNRESET:
            return "the connection was reset";
        case EPIPE:
            return "the connection was closed";
        case ECANCELED:
            return "given up";
        default:
            return std::strerror(osError);
    }
}

NetworkLink::~NetworkLink() {
    Close();
}

void NetworkLink::Close() noexcept {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_connecting = false;
}

void NetworkLink::Abandon() {
    m_abandoned = true;
    if (m_wait) m_wait->Finish();
}

void NetworkLink::Connect(const std::string& host, uint16_t port, int timeoutMs) {
    Close();
    m_abandoned = false;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    const std::string where = name + ":" + std::to_string(port);
    std::vector<SocketAddress> addresses;
    {
        LoopWait lookUp;
        m_wait = &lookUp;
        try {
            addresses = LookUpHost(host, port, timeoutMs, lookUp);
        } catch (const ENetwork&) {
            m_wait = nullptr;
            throw;
        }
        m_wait = nullptr;
    }
    if (m_abandoned) throw ENetwork(where + ": " + NetworkErrorText(ECANCELED), ECANCELED);
    int error = ETIMEDOUT;
    for (const SocketAddress& address : addresses) {
        const int left = MsLeft(end);
        if (left <= 0) break;
        error = ConnectTo(address, left);
        if (error == 0 || m_abandoned) break;
    }
    if (m_abandoned) {
        Close();
        error = ECANCELED;
    }
    if (error != 0) throw ENetwork(where + ": " + NetworkErrorText(error), error);
    SetOption(m_fd, IPPROTO_TCP, TCP_NODELAY, 1);
    SetOption(m_fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    SetOption(m_fd, IPPROTO_TCP, TCP_KEEPIDLE, 2);
    SetOption(m_fd, IPPROTO_TCP, TCP_KEEPINTVL, 2);
    SetOption(m_fd, IPPROTO_TCP, TCP_KEEPCNT, 4);
    SetOption(m_fd, IPPROTO_TCP, TCP_USER_TIMEOUT, 10000);
}

int NetworkLink::ConnectTo(const SocketAddress& address, int timeoutMs) {
    Close();
    const int fd = ::socket(address.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    m_fd = fd;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0) return 0;
    if (errno != EINPROGRESS) {
        const int error = errno;
        Close();
        return error;
    }
    m_connecting = true;
    LoopWait wait;
    QSocketNotifier writable(fd, QSocketNotifier::Write);
    QObject::connect(&writable, &QSocketNotifier::activated, &writable, [&] {
        writable.setEnabled(false);
        wait.Finish();
    });
    m_wait = &wait;
    const bool answered = wait.Run(timeoutMs) && !m_abandoned;
    m_wait = nullptr;
    writable.setEnabled(false);
    int error = ETIMEDOUT;
    socklen_t length = sizeof error;
    if (answered && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    // The port may have been closed, and this link with it, while the loop ran.
    if (m_fd != fd) return ECANCELED;
    m_connecting = false;
    if (error != 0) Close();
    return error;
}

size_t NetworkLink::Receive(char* buffer, size_t size) {
    if (m_fd < 0) throw ENetwork(NetworkErrorText(EPIPE), EPIPE);
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, size, 0);
        if (n > 0) return static_cast<size_t>(n);
        if (n == 0) throw ENetwork("the server closed the connection", EPIPE);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return 0;
        const int error = errno;
        throw ENetwork(NetworkErrorText(error), error);
    }
}

size_t NetworkLink::Send(const char* data, size_t size) {
    if (m_fd < 0) throw ENetwork(NetworkErrorText(EPIPE), EPIPE);
    for (;;) {
        // MSG_NOSIGNAL: a closed connection is an error to report, not a SIGPIPE that ends the program.
        const ssize_t n = ::send(m_fd, data, size, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return 0;
        const int error = errno;
        throw ENetwork(NetworkErrorText(error), error);
    }
}
