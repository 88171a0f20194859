#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/network/HostLookup.h"

class LoopWait;

// A TCP byte stream to a server, perhaps inside TLS, made without holding up the event loop: the look-up runs
// on a thread and the connect is watched by the loop. Once up, a connection that goes silent counts as broken
// after about ten seconds: keepalive probes after 2 s idle, every 2 s, four of them; data not acknowledged
// within 10 s (TCP_USER_TIMEOUT).
class NetworkLink {
public:
    NetworkLink() = default;
    ~NetworkLink();
    NetworkLink(const NetworkLink&) = delete;
    NetworkLink& operator=(const NetworkLink&) = delete;

    // Each address of the host in turn until one accepts; raises ENetwork with the last one's reason
    // once all refused or the time is up.
    void Connect(const std::string& host, uint16_t port, int timeoutMs);
    // TLS inside the connection: the server's certificate checked against caFile, else the system's
    // store, and against the host; a client certificate shown when certFile is given. Raises ENetwork
    // (EPROTO) with the reason when the server's certificate does not verify.
    void StartTls(const std::string& host, const std::string& caFile, const std::string& certFile,
                  const std::string& keyFile, int timeoutMs);
    // Bytes TLS has decrypted already: the connection's descriptor says nothing of them.
    bool HasPending() const;
    // Ends a Connect that is waiting (the port was closed meanwhile); it raises ECANCELED.
    void Abandon();
    bool Up() const { return m_fd >= 0 && !m_connecting; }
    int Fd() const { return m_fd; }
    // What has arrived, at most size bytes; 0 when nothing has yet. Raises ENetwork once the server has
    // closed the connection or it broke.
    size_t Receive(char* buffer, size_t size);
    // What the connection takes now, 0 when its buffer is full. Raises ENetwork when it broke.
    size_t Send(const char* data, size_t size);
    void Close() noexcept;

private:
    // 0 once connected, else the OS error of this address.
    int ConnectTo(const SocketAddress& address, int timeoutMs);

    // Waits for the descriptor to be ready in the direction TLS asks for; false at the deadline.
    bool WaitFor(bool write, int timeoutMs);

    int m_fd = -1;
    struct ssl_ctx_st* m_tlsContext = nullptr;
    struct ssl_st* m_tls = nullptr;
    bool m_connecting = false;
    LoopWait* m_wait = nullptr;
    bool m_abandoned = false;
};

// "connection refused", "no answer" and the like, for a reason shown to the operator.
std::string NetworkErrorText(int osError);
