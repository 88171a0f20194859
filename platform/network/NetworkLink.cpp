#include "platform/network/NetworkLink.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <climits>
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
    if (m_tls) SSL_free(m_tls);
    m_tls = nullptr;
    if (m_tlsContext) SSL_CTX_free(m_tlsContext);
    m_tlsContext = nullptr;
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

namespace {
std::string TlsErrorText() {
    const unsigned long error = ERR_get_error();
    ERR_clear_error();
    if (error == 0) return "TLS failed";
    char text[256];
    ERR_error_string_n(error, text, sizeof text);
    return text;
}
}  // namespace

bool NetworkLink::WaitFor(bool write, int timeoutMs) {
    LoopWait wait;
    QSocketNotifier ready(m_fd, write ? QSocketNotifier::Write : QSocketNotifier::Read);
    QObject::connect(&ready, &QSocketNotifier::activated, &ready, [&] {
        ready.setEnabled(false);
        wait.Finish();
    });
    m_wait = &wait;
    const bool done = wait.Run(timeoutMs) && !m_abandoned;
    m_wait = nullptr;
    return done;
}

void NetworkLink::StartTls(const std::string& host, const std::string& caFile, const std::string& certFile,
                           const std::string& keyFile, int timeoutMs) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    ERR_clear_error();
    m_tlsContext = SSL_CTX_new(TLS_client_method());
    if (!m_tlsContext) throw ENetwork(TlsErrorText(), EPROTO);
    SSL_CTX_set_verify(m_tlsContext, SSL_VERIFY_PEER, nullptr);
    const bool trusted = caFile.empty()
                             ? SSL_CTX_set_default_verify_paths(m_tlsContext) == 1
                             : SSL_CTX_load_verify_locations(m_tlsContext, caFile.c_str(), nullptr) == 1;
    if (!trusted)
        throw ENetwork("cannot read the certificates to trust (" + caFile + "): " + TlsErrorText(), EINVAL);
    if (!certFile.empty()) {
        const std::string& key = keyFile.empty() ? certFile : keyFile;
        if (SSL_CTX_use_certificate_chain_file(m_tlsContext, certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(m_tlsContext, key.c_str(), SSL_FILETYPE_PEM) != 1)
            throw ENetwork("cannot use the client certificate " + certFile + ": " + TlsErrorText(), EINVAL);
    }
    m_tls = SSL_new(m_tlsContext);
    if (!m_tls || SSL_set_fd(m_tls, m_fd) != 1) throw ENetwork(TlsErrorText(), EPROTO);
    SSL_set_mode(m_tls, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    X509_VERIFY_PARAM* check = SSL_get0_param(m_tls);
    // An address literal is checked against the certificate's IP entries, a name against its DNS names.
    if (X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str()) != 1) {
        X509_VERIFY_PARAM_set1_host(check, host.c_str(), 0);
        SSL_set_tlsext_host_name(m_tls, host.c_str());
    }
    for (;;) {
        const int result = SSL_connect(m_tls);
        if (result == 1) return;
        const int error = SSL_get_error(m_tls, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (WaitFor(error == SSL_ERROR_WANT_WRITE, MsLeft(end))) continue;
            if (m_abandoned) throw ENetwork(NetworkErrorText(ECANCELED), ECANCELED);
            throw ENetwork("no TLS answer", ETIMEDOUT);
        }
        const long verified = SSL_get_verify_result(m_tls);
        if (verified != X509_V_OK)
            throw ENetwork(std::string("the server's certificate does not verify: ") +
                               X509_verify_cert_error_string(verified),
                           EPROTO);
        throw ENetwork("TLS failed: " + TlsErrorText(), EPROTO);
    }
}

bool NetworkLink::HasPending() const {
    return m_tls && SSL_pending(m_tls) > 0;
}

size_t NetworkLink::Receive(char* buffer, size_t size) {
    if (m_fd < 0) throw ENetwork(NetworkErrorText(EPIPE), EPIPE);
    if (m_tls) {
        ERR_clear_error();
        const int n = SSL_read(m_tls, buffer, static_cast<int>(std::min<size_t>(size, INT_MAX)));
        if (n > 0) return static_cast<size_t>(n);
        const int error = SSL_get_error(m_tls, n);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return 0;
        if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && errno == 0))
            throw ENetwork("the server closed the connection", EPIPE);
        if (error == SSL_ERROR_SYSCALL) {
            const int code = errno;
            throw ENetwork(NetworkErrorText(code), code);
        }
        throw ENetwork("TLS failed: " + TlsErrorText(), EPROTO);
    }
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
    if (m_tls) {
        if (size == 0) return 0;
        ERR_clear_error();
        const int n = SSL_write(m_tls, data, static_cast<int>(std::min<size_t>(size, INT_MAX)));
        if (n > 0) return static_cast<size_t>(n);
        const int error = SSL_get_error(m_tls, n);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return 0;
        if (error == SSL_ERROR_SYSCALL && errno != 0) {
            const int code = errno;
            throw ENetwork(NetworkErrorText(code), code);
        }
        throw ENetwork("TLS failed: " + TlsErrorText(), EPROTO);
    }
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
