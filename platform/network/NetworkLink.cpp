/*
 * Makes a TCP connection, with TLS inside when asked, as stages the event loop moves from
 * Preparing through Connecting and Handshaking to Up. Begin gives the lookup and TLS files to a
 * background job, Prepared takes what it found, ConnectNext goes through the addresses, and
 * Connected reports the link up or starts the handshake. One deadline covers all of that, and a
 * failure on the way ends in Fail. Once up, Receive and Send throw on a broken connection and
 * leave it to the caller to Close.
 */
#include "platform/network/NetworkLink.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/network/OpenSslCalls.h"

namespace {
void SetOption(int fd, int level, int name, int value) {
    // Kernels without one of these options still carry the data; the loss is then noticed later.
    ::setsockopt(fd, level, name, &value, sizeof value);
}

// Takes the oldest entry of this thread's OpenSSL error queue and drops the rest, so that a later
// failure is not told in this one's words.
std::string TlsErrorText() {
    const unsigned long error = OpenSsl().ERR_get_error();
    OpenSsl().ERR_clear_error();
    if (error == 0) return "TLS failed";
    char text[256];
    OpenSsl().ERR_error_string_n(error, text, sizeof text);
    return text;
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

NetworkLink::NetworkLink()
    : m_readable(std::make_unique<QSocketNotifier>(QSocketNotifier::Read)),
      m_writable(std::make_unique<QSocketNotifier>(QSocketNotifier::Write)) {
    m_readable->setEnabled(false);
    m_writable->setEnabled(false);
    // Both notifiers go off before the stage runs: one left on would fire again for as long as the
    // socket stays ready. The stage turns on the one it needs next through WatchFor.
    const auto step = [this] {
        m_readable->setEnabled(false);
        m_writable->setEnabled(false);
        if (m_stage == Stage::Connecting)
            Connected();
        else if (m_stage == Stage::Handshaking)
            Handshake();
    };
    QObject::connect(m_readable.get(), &QSocketNotifier::activated, m_readable.get(), step);
    QObject::connect(m_writable.get(), &QSocketNotifier::activated, m_writable.get(), step);
    m_deadline.setSingleShot(true);
    QObject::connect(&m_deadline, &QTimer::timeout, &m_deadline, [this] { TimedOut(); });
    m_start.setSingleShot(true);
    QObject::connect(&m_start, &QTimer::timeout, &m_start, [this] { Prepared(); });
}

NetworkLink::~NetworkLink() {
    Close();
}

void NetworkLink::Close() noexcept {
    m_job.Abandon();
    m_start.stop();
    m_deadline.stop();
    // Off before the descriptor is closed: its number may be given to the next file opened, which
    // the notifier would then watch.
    m_readable->setEnabled(false);
    m_writable->setEnabled(false);
    // SSL_set_fd leaves the socket to its caller, so freeing the session does not close it; that
    // is done below.
    if (m_tls) OpenSsl().SSL_free(m_tls);
    m_tls = nullptr;
    if (m_tlsContext) OpenSsl().SSL_CTX_free(m_tlsContext);
    m_tlsContext = nullptr;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    // Drops this link's share only: a job still running holds its own and finishes into it unseen.
    m_found.reset();
    m_stage = Stage::Idle;
}

void NetworkLink::Begin(const std::string& host, uint16_t port, std::optional<TlsFiles> tls, int timeoutMs) {
    Close();
    m_host = host;
    m_port = port;
    m_tlsFiles = std::move(tls);
    m_next = 0;
    // What ConnectNext reports when the list of addresses is empty and no connect sets another
    // error.
    m_lastError = ETIMEDOUT;
    m_stage = Stage::Preparing;
    // Not started again for each address: of 5000 ms, a first address refused after 4000 ms leaves
    // 1000 ms for the others and the handshake.
    m_deadline.start(timeoutMs);
    auto found = std::make_shared<Found>();
    m_found = found;
    // A literal needs nor name server nor files: straight on, without a thread.
    if (!m_tlsFiles) {
        if (std::optional<std::vector<SocketAddress>> literal = LiteralAddresses(host, port)) {
            found->addresses = std::move(*literal);
            m_start.start(0);
            return;
        }
    }
    // The job works on copies and touches no member, since the link may be closed, begun again or
    // destroyed while the thread runs. m_tlsFiles stays behind for TimedOut to choose its words
    // by.
    std::optional<TlsFiles> files = m_tlsFiles;
    try {
        m_job.Start(
            [found, files = std::move(files), host, port] {
                try {
                    // Before the lookup, so that files which raise ENetwork end the job without a
                    // wait for the name server.
                    if (files) found->tls = MakeTlsContext(*files);
                    if (std::optional<std::vector<SocketAddress>> literal = LiteralAddresses(host, port))
                        found->addresses = std::move(*literal);
                    else
                        found->addresses = LookUpHost(host, port);
                } catch (const ENetwork& error) {
                    found->error = error;
                }
            },
            [this] { Prepared(); },
            // One lane a port: a name server or a mount that hangs holds one thread, whatever the retries.
            host + ":" + std::to_string(port));
    } catch (const Exception& error) {
        // A job that cannot start is reported like one that failed: through Prepared, from the
        // loop.
        m_found->error = ENetwork(error.Message(), EAGAIN);
        m_start.start(0);
    }
}

void NetworkLink::Prepared() {
    if (m_stage != Stage::Preparing || !m_found) return;
    if (m_found->error) {
        Fail(*m_found->error);
        return;
    }
    // From here the link owns the context and Close frees it. Null means plain TCP, which
    // Connected goes by.
    m_tlsContext = m_found->tls.release();
    m_stage = Stage::Connecting;
    ConnectNext();
}

// Starts one connect and returns, passing over addresses that fail at once. Connected comes back
// here when a connect ends badly, so the error reported in the end is that of the last address
// tried.
void NetworkLink::ConnectNext() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    while (m_found && m_next < m_found->addresses.size()) {
        const SocketAddress& address = m_found->addresses[m_next++];
        const int fd = ::socket(address.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            m_lastError = errno;
            continue;
        }
        // An immediate success takes the same way as EINPROGRESS: the socket is writable already,
        // so Connected still runs from the loop.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0 ||
            errno == EINPROGRESS) {
            m_fd = fd;
            // Writable once the connect has ended, either way.
            WatchFor(true);
            return;
        }
        // Kept before close, which may change errno.
        m_lastError = errno;
        ::close(fd);
    }
    Fail(ENetwork(NetworkErrorText(m_lastError), m_lastError));
}

void NetworkLink::WatchFor(bool write) {
    QSocketNotifier& notifier = write ? *m_writable : *m_readable;
    // Set for each wait, as ConnectNext may have opened another socket. setSocket leaves the
    // notifier disabled, so enabling has to come after it.
    notifier.setSocket(m_fd);
    notifier.setEnabled(true);
}

void NetworkLink::Connected() {
    int error = 0;
    socklen_t length = sizeof error;
    // Writable says only that the connect has ended; SO_ERROR says how, with 0 for success.
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) {
        m_lastError = error;
        ConnectNext();
        return;
    }
    SetOption(m_fd, IPPROTO_TCP, TCP_NODELAY, 1);
    SetOption(m_fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    // A silent server is given up after 2 s idle and four probes 2 s apart: 2 + 4 * 2 = 10 s,
    // matching the 10000 ms for unacknowledged data.
    SetOption(m_fd, IPPROTO_TCP, TCP_KEEPIDLE, 2);
    SetOption(m_fd, IPPROTO_TCP, TCP_KEEPINTVL, 2);
    SetOption(m_fd, IPPROTO_TCP, TCP_KEEPCNT, 4);
    SetOption(m_fd, IPPROTO_TCP, TCP_USER_TIMEOUT, 10000);
    if (!m_tlsContext) {
        m_stage = Stage::Up;
        m_deadline.stop();
        if (OnUp) OnUp();
        return;
    }
    OpenSsl().ERR_clear_error();
    m_tls = OpenSsl().SSL_new(m_tlsContext);
    if (!m_tls || OpenSsl().SSL_set_fd(m_tls, m_fd) != 1) {
        Fail(ENetwork("TLS cannot start: " + TlsErrorText(), EPROTO));
        return;
    }
    // Send may then take part of what it is given, and a retry may come from another address.
    // NetworkPort needs both: its queue is a string that moves as it grows, and OpenSSL would
    // otherwise refuse the retry.
    OpenSsl().SSL_ctrl(m_tls, SSL_CTRL_MODE,
                       SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
    X509_VERIFY_PARAM* check = OpenSsl().SSL_get0_param(m_tls);
    // An address literal is checked against the certificate's IP entries, a name against its DNS names.
    if (OpenSsl().X509_VERIFY_PARAM_set1_ip_asc(check, m_host.c_str()) != 1) {
        OpenSsl().ERR_clear_error();
        // The name also goes to the server in the handshake (SNI), so that one with several
        // certificates can choose. SNI carries names only, hence not for a literal.
        if (OpenSsl().X509_VERIFY_PARAM_set1_host(check, m_host.c_str(), 0) != 1 ||
            OpenSsl().SSL_ctrl(m_tls, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                               const_cast<char*>(m_host.c_str())) != 1) {
            Fail(ENetwork("the server's name cannot be checked: " + TlsErrorText(), EPROTO));
            return;
        }
    }
    m_stage = Stage::Handshaking;
    Handshake();
}

void NetworkLink::Handshake() {
    // SSL_get_error looks at the error queue too: an old entry would make a mere wait look like a
    // failure. Receive and Send clear it for the same reason.
    OpenSsl().ERR_clear_error();
    const int result = OpenSsl().SSL_connect(m_tls);
    if (result == 1) {
        m_stage = Stage::Up;
        m_deadline.stop();
        if (OnUp) OnUp();
        return;
    }
    const int error = OpenSsl().SSL_get_error(m_tls, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        WatchFor(error == SSL_ERROR_WANT_WRITE);
        return;
    }
    // Asked before the general errors, as it names the cause more closely. It stays X509_V_OK when
    // the handshake broke before a certificate was judged.
    const long verified = OpenSsl().SSL_get_verify_result(m_tls);
    if (verified != X509_V_OK) {
        Fail(ENetwork(std::string("the server's certificate does not verify: ") +
                          OpenSsl().X509_verify_cert_error_string(verified),
                      EPROTO));
        return;
    }
    if (error == SSL_ERROR_SYSCALL && errno != 0) {
        const int code = errno;
        Fail(ENetwork("TLS failed: " + NetworkErrorText(code), code));
        return;
    }
    if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN) {
        Fail(ENetwork("the server closed the connection during the TLS handshake", EPIPE));
        return;
    }
    Fail(ENetwork("TLS failed: " + TlsErrorText(), EPROTO));
}

void NetworkLink::TimedOut() {
    switch (m_stage) {
        case Stage::Preparing:
            // Asked before Fail, whose Close abandons the job.
            if (m_job.Waiting()) {
                Fail(ENetwork(m_tlsFiles
                                  ? "an earlier attempt still waits for the TLS files or the host's name"
                                  : "an earlier attempt still waits for the name server",
                              ETIMEDOUT));
                return;
            }
            Fail(ENetwork(m_tlsFiles ? "the TLS files or the host's name could not be read in time"
                                     : "the name server does not answer",
                          ETIMEDOUT));
            return;
        case Stage::Connecting:
            Fail(ENetwork(NetworkErrorText(ETIMEDOUT), ETIMEDOUT));
            return;
        case Stage::Handshaking:
            Fail(ENetwork("no TLS answer", ETIMEDOUT));
            return;
        default:
            return;
    }
}

void NetworkLink::Fail(const ENetwork& error) {
    // Copied first: it may live in what Close frees.
    const ENetwork failure = error;
    // Closed before the handler is told, so that it finds an idle link and may call Begin again
    // from inside.
    Close();
    if (OnFailed) OnFailed(failure);
}

bool NetworkLink::HasPending() const {
    return m_tls && m_stage == Stage::Up && OpenSsl().SSL_pending(m_tls) > 0;
}

size_t NetworkLink::Receive(char* buffer, size_t size) {
    if (m_fd < 0 || m_stage != Stage::Up) throw ENetwork(NetworkErrorText(EPIPE), EPIPE);
    if (m_tls) {
        OpenSsl().ERR_clear_error();
        const int n = OpenSsl().SSL_read(m_tls, buffer, static_cast<int>(std::min<size_t>(size, INT_MAX)));
        if (n > 0) return static_cast<size_t>(n);
        const int error = OpenSsl().SSL_get_error(m_tls, n);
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
        // recv also gives 0 for a size of 0, so callers must pass a buffer with room.
        if (n == 0) throw ENetwork("the server closed the connection", EPIPE);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return 0;
        const int error = errno;
        throw ENetwork(NetworkErrorText(error), error);
    }
}

size_t NetworkLink::Send(const char* data, size_t size) {
    if (m_fd < 0 || m_stage != Stage::Up) throw ENetwork(NetworkErrorText(EPIPE), EPIPE);
    // OpenSSL does not define an SSL_write of no bytes.
    if (size == 0) return 0;
    if (m_tls) {
        OpenSsl().ERR_clear_error();
        const int n = OpenSsl().SSL_write(m_tls, data, static_cast<int>(std::min<size_t>(size, INT_MAX)));
        if (n > 0) return static_cast<size_t>(n);
        const int error = OpenSsl().SSL_get_error(m_tls, n);
        // The caller must offer the same bytes again, as NetworkPort does by keeping them at the
        // front of its queue. The wait may be for a read, so it also tries again after each chunk
        // received.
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
