#pragma once

#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/NetworkAddress.h"
#include "link/Rfc2217Session.h"
#include "link/SerialLineSettings.h"
#include "platform/network/NetworkLink.h"

class QSocketNotifier;

// A serial line at the far end of a network connection. What the board sends comes out of DataFd(), a
// local descriptor that reads like a serial line (FIONREAD, read, end of file once the connection is
// lost), so the console receives from it as from a device. A connection that breaks, closes or goes
// silent is a loss: DataFd() gives what came before it, then end of file.
//
// Reaching the port is a state the event loop drives: Begin returns at once, and OnReady or OnFailed
// follows. Destroying the port gives an attempt up and closes its connection at once.
class NetworkPort {
public:
    explicit NetworkPort(NetworkAddress address);
    ~NetworkPort();
    NetworkPort(const NetworkPort&) = delete;
    NetworkPort& operator=(const NetworkPort&) = delete;

    // Connects and takes the port: within timeoutMs to connect (and TLS), then for rfc2217 up to
    // kAnswerWaitMs for the server to answer the line settings; for socket:// a pause that tells the
    // server's in-use notice from a board. The settings reach an rfc2217 port only; a socket:// port keeps
    // the server's. Exactly one of OnReady and OnFailed follows, from the event loop.
    void Begin(const SerialLineSettings& settings, int timeoutMs, std::optional<std::string> passPhrase);
    static constexpr int kAnswerWaitMs = 3000;
    std::function<void()> OnReady;
    // The message names the address and the cause (EBUSY when the server says another client has the
    // port, EPROTO when an rfc2217 server refuses a setting or sets another value).
    std::function<void(const ENetwork&)> OnFailed;
    // Something the operator should know that does not end the connection: an answer about DTR or RTS,
    // which comes after the port is ready, that contradicts the request.
    std::function<void(const std::string&)> OnNotice;

    bool Ready() const { return m_stage == Stage::Ready; }
    int DataFd() const { return m_relay[0]; }
    const NetworkAddress& Address() const { return m_address; }
    // Queued for the server, in order; before the port is ready, held until it is (and dropped if it never
    // is). Raises ENetwork when the connection is lost, or when the server has left more than
    // kLargestQueue unread, which loses the connection.
    void Write(const std::string& data);
    static constexpr size_t kLargestQueue = 256 * 1024;
    // What the board sends before the port is ready is kept up to this much, the oldest dropped past it,
    // as a line's own buffer overflows before the line is opened. The connection is read throughout, so
    // the server's answers behind a streaming board's bytes are always heard.
    static constexpr size_t kLargestHeld = 64 * 1024;
    bool Lost() const { return m_lost; }
    const std::string& LossReason() const { return m_lossReason; }

private:
    enum class Stage { Idle, Connecting, Negotiating, Ready, Failed };

    void LinkUp();
    void Received();
    void ReceiveChunk();
    // What arrived, through the telnet session for rfc2217, to the console or held while negotiating.
    void Take(const char* chunk, size_t size);
    void QueueWire(const std::string& wire);
    void SendQueued();
    void Deliver(const char* data, size_t size);
    void Flush();
    void Lose(const std::string& reason, int osError);
    void EndData();
    // The negotiation (or the socket:// pause) may be over: ready, or failed.
    void Settle(bool timedOut);
    void Fail(const std::string& reason, int osError);
    void UpdateReading();

    NetworkAddress m_address;
    std::string m_display;
    Stage m_stage = Stage::Idle;
    std::optional<Rfc2217Session> m_session;
    NetworkLink m_link;
    // [0] is read by the console, [1] is written here.
    int m_relay[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_readable;
    std::unique_ptr<QSocketNotifier> m_writable;
    std::unique_ptr<QSocketNotifier> m_relayWritable;
    // Data the relay did not take yet; the connection is not read meanwhile, so the server is held up
    // rather than this growing.
    std::string m_pending;
    // While negotiating: the board's newest bytes, for the console once the port is ready. While they
    // may still be the server's in-use notice, they decide whether it ever is.
    std::string m_held;
    // For the server, not taken yet: telnet's answers and the board's commands.
    std::string m_out;
    // The operator's commands given before the port was ready.
    std::string m_early;
    QTimer m_negotiation;
    // After the socket:// pause, text that could still be the in-use notice waits for the server's close.
    bool m_noticeOpen = false;
    bool m_lost = false;
    int m_lossError = 0;
    std::string m_lossReason;
};
