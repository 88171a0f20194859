#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <optional>

#include "link/NetworkAddress.h"
#include "link/Rfc2217Session.h"
#include "link/SerialLineSettings.h"
#include "platform/network/NetworkLink.h"

class LoopWait;
class QSocketNotifier;

// A serial line at the far end of a network connection. What the board sends comes out of DataFd(), a
// local descriptor that reads like a serial line (FIONREAD, read, end of file once the connection is
// lost), so the console receives from it as from a device. A connection that breaks, closes or goes
// silent is a loss: DataFd() gives what came before it, then end of file.
class NetworkPort {
public:
    explicit NetworkPort(NetworkAddress address);
    ~NetworkPort();
    NetworkPort(const NetworkPort&) = delete;
    NetworkPort& operator=(const NetworkPort&) = delete;

    // Connects and takes the port, the event loop running meanwhile; raises ENetwork with the reason
    // (EBUSY when the server says another client has the port, EPROTO when an rfc2217 server refuses
    // a setting or sets another value). At most about timeoutMs to connect, then for rfc2217 up to
    // kAnswerWaitMs for the server's answers, for socket:// a pause that tells the server's in-use
    // notice from a board. The settings reach an rfc2217 port only; a socket:// port keeps the server's.
    void Open(const SerialLineSettings& settings, int timeoutMs);
    // ser2net serving a pty never answers DTR and RTS; past this, such requests count as done.
    static constexpr int kAnswerWaitMs = 3000;
    // Ends an Open that is waiting; it raises ECANCELED.
    void Abandon();
    int DataFd() const { return m_relay[0]; }
    const NetworkAddress& Address() const { return m_address; }
    // Sends all bytes or as many as go before the deadline, waiting on the connection alone; the count
    // sent. Raises ENetwork when the connection is broken, which is then a loss.
    size_t Write(const std::string& data, std::chrono::steady_clock::time_point deadline);
    bool Lost() const { return m_lost; }
    const std::string& LossReason() const { return m_lossReason; }

private:
    void Received();
    void ReceiveChunk();
    // Telnet's answers and requests, sent at once: they are few and small.
    void SendWire(const std::string& wire);
    // Bytes for the wire as they are; the count sent before the deadline.
    size_t SendWire(const std::string& wire, std::chrono::steady_clock::time_point deadline);
    void Deliver(const char* data, size_t size);
    void Flush();
    void Lose(const std::string& reason);
    void EndData();
    void Settle(LoopWait& wait);

    NetworkAddress m_address;
    std::string m_display;
    std::optional<Rfc2217Session> m_session;
    NetworkLink m_link;
    // [0] is read by the console, [1] is written here.
    int m_relay[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_readable;
    std::unique_ptr<QSocketNotifier> m_relayWritable;
    // Data the relay did not take yet; the connection is not read meanwhile, so the server is held up
    // rather than this growing.
    std::string m_pending;
    // While opening: data held back until it cannot be the server's in-use notice.
    bool m_holding = false;
    std::string m_held;
    LoopWait* m_openWait = nullptr;
    bool m_abandoned = false;
    bool m_lost = false;
    std::string m_lossReason;
};
