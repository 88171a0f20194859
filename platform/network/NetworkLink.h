#pragma once

#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/eventloop/BackgroundJob.h"
#include "platform/network/HostLookup.h"
#include "platform/network/NetworkError.h"
#include "platform/network/TlsContext.h"

class QSocketNotifier;

// A TCP byte stream to a server, perhaps inside TLS, made as a state the event loop drives: the TLS files
// are read and the name looked up on a thread, the connect and the handshake are watched by the loop.
// Nothing here waits. Once up, a connection that goes silent counts as broken after about ten seconds:
// keepalive probes after 2 s idle, every 2 s, four of them; data not acknowledged within 10 s
// (TCP_USER_TIMEOUT).
class NetworkLink {
public:
    NetworkLink();
    ~NetworkLink();
    NetworkLink(const NetworkLink&) = delete;
    NetworkLink& operator=(const NetworkLink&) = delete;

    // Begins reaching host:port, each of its addresses in turn, then TLS when `tls` is given: the server's
    // certificate checked against its CA file, else the system's store, and against the host. Exactly one
    // of OnUp and OnFailed follows, from the event loop and never from inside Begin, unless Close comes
    // first. All of it within timeoutMs.
    void Begin(const std::string& host, uint16_t port, std::optional<TlsFiles> tls, int timeoutMs);
    std::function<void()> OnUp;
    // The reason in words without the address ("connection refused", "no TLS answer").
    std::function<void(const ENetwork&)> OnFailed;

    bool Up() const { return m_stage == Stage::Up; }
    int Fd() const { return m_fd; }
    // Bytes TLS has decrypted already: the connection's descriptor says nothing of them.
    bool HasPending() const;
    // What has arrived, at most size bytes; 0 when nothing has yet. Raises ENetwork once the server has
    // closed the connection or it broke.
    size_t Receive(char* buffer, size_t size);
    // What the connection takes now, 0 when its buffer is full. Raises ENetwork when it broke.
    size_t Send(const char* data, size_t size);
    // Gives up an attempt under way, or ends the connection; at once, and nothing follows.
    void Close() noexcept;

private:
    enum class Stage { Idle, Preparing, Connecting, Handshaking, Up };

    void Prepared();
    void ConnectNext();
    void Connected();
    void Handshake();
    void TimedOut();
    void Fail(const ENetwork& error);
    void WatchFor(bool write);

    Stage m_stage = Stage::Idle;
    std::string m_host;
    uint16_t m_port = 0;
    std::optional<TlsFiles> m_tlsFiles;
    // What the background job found; shared with its thread, which may outlive an attempt.
    struct Found {
        std::vector<SocketAddress> addresses;
        TlsContext tls;
        std::optional<ENetwork> error;
    };
    std::shared_ptr<Found> m_found;
    size_t m_next = 0;
    int m_lastError = 0;
    int m_fd = -1;
    struct ssl_ctx_st* m_tlsContext = nullptr;
    struct ssl_st* m_tls = nullptr;
    BackgroundJob m_job;
    // Made once and pointed at each attempt's descriptor, so none is destroyed inside its own signal.
    std::unique_ptr<QSocketNotifier> m_readable;
    std::unique_ptr<QSocketNotifier> m_writable;
    QTimer m_deadline;
    // Starts an attempt from the loop, so that its end never reaches the caller inside Begin.
    QTimer m_start;
};

// "connection refused", "no answer" and the like, for a reason shown to the operator.
std::string NetworkErrorText(int osError);
