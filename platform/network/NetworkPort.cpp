#include "platform/network/NetworkPort.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "link/PortInUseNotice.h"
#include "platform/eventloop/LoopWait.h"
#include "platform/network/NetworkError.h"

namespace {
using Clock = std::chrono::steady_clock;

// A second client hears the in-use notice about one round trip after its connect; a board says
// nothing unasked. Longer than any round trip to a rack, short enough not to be noticed at an open.
constexpr int kNoticeWaitMs = 500;
// At most this much is read from the connection per event, so a fast stream lets other events through.
constexpr size_t kReadChunk = 16 * 1024;
// Telnet's answers are a few bytes; a connection that cannot take them within this is as good as lost.
constexpr int kAnswerSendMs = 1000;

// How many of the data bytes went out when `sent` bytes of their escaped form did.
size_t DataBytesSent(const std::string& data, size_t sent) {
    size_t wire = 0, count = 0;
    for (const char byte : data) {
        wire += static_cast<unsigned char>(byte) == 0xFF ? 2 : 1;
        if (wire > sent) break;
        ++count;
    }
    return count;
}
}  // namespace

NetworkPort::NetworkPort(NetworkAddress address)
    : m_address(std::move(address)), m_display(m_address.Display()) {}

NetworkPort::~NetworkPort() {
    m_readable.reset();
    m_relayWritable.reset();
    m_link.Close();
    for (int& fd : m_relay) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void NetworkPort::Abandon() {
    m_abandoned = true;
    m_link.Abandon();
    if (m_openWait) m_openWait->Finish();
}

void NetworkPort::Open(const SerialLineSettings& settings, int timeoutMs) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    m_link.Connect(m_address.host, m_address.port, timeoutMs);
    if (m_address.tls) {
        try {
            const int left = static_cast<int>(std::max<int64_t>(
                1, std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count()));
            m_link.StartTls(m_address.host, m_address.caFile, m_address.certFile, m_address.keyFile, left);
        } catch (const ENetwork& error) {
            throw ENetwork(m_display + ": " + error.Message(), error.OsError());
        }
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_relay) != 0)
        throw ENetwork(std::strerror(errno), errno);
    m_readable = std::make_unique<QSocketNotifier>(m_link.Fd(), QSocketNotifier::Read);
    QObject::connect(m_readable.get(), &QSocketNotifier::activated, m_readable.get(), [this] { Received(); });
    m_relayWritable = std::make_unique<QSocketNotifier>(m_relay[1], QSocketNotifier::Write);
    m_relayWritable->setEnabled(false);
    QObject::connect(m_relayWritable.get(), &QSocketNotifier::activated, m_relayWritable.get(),
                     [this] { Flush(); });

    // What arrives is held back until it cannot be the in-use notice: ser2net negotiates with a second
    // client too, so the notice may follow the negotiation.
    m_holding = true;
    LoopWait wait;
    m_openWait = &wait;
    if (m_address.kind == NetworkAddress::Kind::Rfc2217) {
        m_session.emplace(settings);
        SendWire(m_session->Start());
        if (!m_lost && !m_abandoned && m_session->phase() == Rfc2217Session::Phase::Negotiating) {
            wait.Run(kAnswerWaitMs);
            if (m_session->phase() == Rfc2217Session::Phase::Negotiating) m_session->TimedOut();
        }
    } else {
        wait.Run(kNoticeWaitMs);
    }
    m_openWait = nullptr;
    m_holding = false;

    if (m_abandoned) throw ENetwork(m_display + ": " + NetworkErrorText(ECANCELED), ECANCELED);
    const InUseNotice notice = CheckInUseNotice(m_held, m_lost);
    if (notice == InUseNotice::Seen || (notice == InUseNotice::MayBe && m_held == kPortInUseNotice))
        throw ENetwork(m_display + ": port already in use", EBUSY);
    if (m_lost) throw ENetwork(m_display + ": " + m_lossReason, ECONNRESET);
    if (m_session && m_session->phase() == Rfc2217Session::Phase::Refused)
        throw ENetwork(m_display + ": " + m_session->refusal(), EPROTO);
    std::string held;
    held.swap(m_held);
    Deliver(held.data(), held.size());
}

void NetworkPort::Received() {
    // TLS may hold decrypted bytes the descriptor no longer announces: taken while the relay has room.
    do {
        ReceiveChunk();
    } while (!m_lost && m_pending.empty() && m_link.HasPending());
}

void NetworkPort::ReceiveChunk() {
    char chunk[kReadChunk];
    size_t got = 0;
    try {
        got = m_link.Receive(chunk, sizeof chunk);
    } catch (const ENetwork& error) {
        Lose(error.Message());
        return;
    }
    if (got == 0) return;
    if (!m_session) {
        Deliver(chunk, got);
        return;
    }
    std::string data;
    const std::string reply = m_session->Receive(std::string_view(chunk, got), data);
    if (!reply.empty()) SendWire(reply);
    Deliver(data.data(), data.size());
    if (m_openWait && m_session->phase() != Rfc2217Session::Phase::Negotiating) m_openWait->Finish();
}

void NetworkPort::SendWire(const std::string& wire) {
    if (wire.empty() || m_lost) return;
    try {
        if (SendWire(wire, Clock::now() + std::chrono::milliseconds(kAnswerSendMs)) < wire.size())
            Lose(NetworkErrorText(ETIMEDOUT));
    } catch (const ENetwork&) {
        // Lost already: Open or the receive side says so in turn.
    }
}

void NetworkPort::Deliver(const char* data, size_t size) {
    if (size == 0) return;
    if (m_holding) {
        m_held.append(data, size);
        // A board's bytes end the pause of a socket:// port; an rfc2217 port still waits for its answers.
        if (!m_session && CheckInUseNotice(m_held, false) == InUseNotice::Not && m_openWait)
            m_openWait->Finish();
        return;
    }
    m_pending.append(data, size);
    Flush();
}

void NetworkPort::Flush() {
    while (!m_pending.empty()) {
        const ssize_t n = ::send(m_relay[1], m_pending.data(), m_pending.size(), MSG_NOSIGNAL);
        if (n > 0) {
            m_pending.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            // The console's own end is gone: nothing left to deliver to.
            m_pending.clear();
            break;
        }
        if (m_readable) m_readable->setEnabled(false);
        m_relayWritable->setEnabled(true);
        return;
    }
    if (m_relayWritable) m_relayWritable->setEnabled(false);
    if (m_lost) {
        EndData();
    } else if (m_readable) {
        m_readable->setEnabled(true);
        if (m_link.HasPending()) Received();
    }
}

void NetworkPort::Lose(const std::string& reason) {
    if (m_lost) return;
    m_lost = true;
    m_lossReason = reason;
    if (m_readable) m_readable->setEnabled(false);
    if (m_holding) {
        if (m_openWait) m_openWait->Finish();
        return;
    }
    if (m_pending.empty()) EndData();
}

void NetworkPort::EndData() {
    // End of file on the console's end, after everything that came before the loss.
    if (m_relay[1] >= 0) ::shutdown(m_relay[1], SHUT_WR);
}

size_t NetworkPort::Write(const std::string& data, Clock::time_point deadline) {
    if (m_lost) throw ENetwork(m_lossReason, EPIPE);
    if (!m_session) return SendWire(data, deadline);
    const std::string wire = Rfc2217Session::EncodeData(data);
    const size_t sent = SendWire(wire, deadline);
    return sent == wire.size() ? data.size() : DataBytesSent(data, sent);
}

size_t NetworkPort::SendWire(const std::string& wire, Clock::time_point deadline) {
    size_t done = 0;
    try {
        while (done < wire.size()) {
            const size_t taken = m_link.Send(wire.data() + done, wire.size() - done);
            done += taken;
            if (taken > 0) continue;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            // On the connection alone, so no other handler runs meanwhile, as with a device.
            pollfd wait{m_link.Fd(), POLLOUT, 0};
            ::poll(&wait, 1, static_cast<int>(std::min<int64_t>(left, 50)));
        }
    } catch (const ENetwork& error) {
        Lose(error.Message());
        throw;
    }
    return done;
}
