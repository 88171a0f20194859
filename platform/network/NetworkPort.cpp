#include "platform/network/NetworkPort.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "link/PortInUseNotice.h"
#include "platform/network/NetworkError.h"

namespace {
// A second client hears the in-use notice about one round trip after its connect; a board says
// nothing unasked. Longer than any round trip to a rack, short enough not to be noticed at an open.
constexpr int kNoticeWaitMs = 500;
// Text that may still be the notice, once the pause is over: the server closes right after the notice,
// so a connection still open this much later is a board's.
constexpr int kNoticeCloseMs = 1000;
// At most this much is read from the connection per event, so a fast stream lets other events through.
constexpr size_t kReadChunk = 16 * 1024;
}  // namespace

NetworkPort::NetworkPort(NetworkAddress address)
    : m_address(std::move(address)), m_display(m_address.Display()) {
    m_negotiation.setSingleShot(true);
    QObject::connect(&m_negotiation, &QTimer::timeout, &m_negotiation, [this] { Settle(true); });
}

NetworkPort::~NetworkPort() {
    m_readable.reset();
    m_writable.reset();
    m_relayWritable.reset();
    m_link.Close();
    for (int& fd : m_relay) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void NetworkPort::Begin(const SerialLineSettings& settings, int timeoutMs,
                        std::optional<std::string> passPhrase) {
    m_stage = Stage::Connecting;
    if (m_address.kind == NetworkAddress::Kind::Rfc2217) m_session.emplace(settings);
    std::optional<TlsFiles> tls;
    if (m_address.tls)
        tls = TlsFiles{m_address.caFile, m_address.certFile, m_address.keyFile, std::move(passPhrase)};
    m_link.OnUp = [this] { LinkUp(); };
    m_link.OnFailed = [this](const ENetwork& error) {
        m_stage = Stage::Failed;
        ENetwork failure(m_display + ": " + error.Message(), error.OsError());
        if (error.PassPhraseWanted()) failure.WantingPassPhrase();
        if (OnFailed) OnFailed(failure);
    };
    m_link.Begin(m_address.host, m_address.port, std::move(tls), timeoutMs);
}

void NetworkPort::LinkUp() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_relay) != 0) {
        Fail(std::strerror(errno), errno);
        return;
    }
    m_readable = std::make_unique<QSocketNotifier>(m_link.Fd(), QSocketNotifier::Read);
    QObject::connect(m_readable.get(), &QSocketNotifier::activated, m_readable.get(), [this] { Received(); });
    m_writable = std::make_unique<QSocketNotifier>(m_link.Fd(), QSocketNotifier::Write);
    m_writable->setEnabled(false);
    QObject::connect(m_writable.get(), &QSocketNotifier::activated, m_writable.get(),
                     [this] { SendQueued(); });
    m_relayWritable = std::make_unique<QSocketNotifier>(m_relay[1], QSocketNotifier::Write);
    m_relayWritable->setEnabled(false);
    QObject::connect(m_relayWritable.get(), &QSocketNotifier::activated, m_relayWritable.get(),
                     [this] { Flush(); });

    // What arrives is held back until it cannot be the in-use notice.
    m_stage = Stage::Negotiating;
    if (m_session) {
        QueueWire(m_session->Start());
        m_negotiation.start(kAnswerWaitMs);
    } else {
        m_negotiation.start(kNoticeWaitMs);
    }
    if (m_link.HasPending()) Received();
}

void NetworkPort::Received() {
    // TLS may hold decrypted bytes the descriptor no longer announces: taken while there is room.
    do {
        ReceiveChunk();
    } while (!m_lost && m_readable && m_readable->isEnabled() && m_link.HasPending());
}

void NetworkPort::ReceiveChunk() {
    char chunk[kReadChunk];
    size_t got = 0;
    try {
        got = m_link.Receive(chunk, sizeof chunk);
    } catch (const ENetwork& error) {
        Lose(error.Message(), error.OsError());
        return;
    }
    Take(chunk, got);
    // A TLS write may have waited for this read.
    if (!m_out.empty()) SendQueued();
    if (m_stage == Stage::Negotiating) Settle(false);
}

void NetworkPort::Take(const char* chunk, size_t size) {
    if (size == 0) return;
    if (!m_session) {
        Deliver(chunk, size);
        return;
    }
    std::string data;
    const std::string reply = m_session->Receive(std::string_view(chunk, size), data);
    // The data before the answers: an answer the server no longer takes ends the open, which then
    // judges by what the server said.
    Deliver(data.data(), data.size());
    QueueWire(reply);
    for (const std::string& notice : m_session->TakeNotices())
        if (OnNotice) OnNotice(m_display + ": " + notice);
}

void NetworkPort::Settle(bool timedOut) {
    if (m_stage != Stage::Negotiating) return;
    if (m_lost) {
        if (CheckInUseNotice(m_held, true) == InUseNotice::Seen)
            Fail("port already in use", EBUSY);
        else
            Fail(m_lossReason, m_lossError);
        return;
    }
    if (m_session) {
        if (timedOut) m_session->TimedOut();
        if (m_session->phase() == Rfc2217Session::Phase::Refused) {
            Fail(m_session->refusal(), EPROTO);
            return;
        }
        if (m_session->phase() == Rfc2217Session::Phase::Negotiating) return;
    } else if (CheckInUseNotice(m_held, false) == InUseNotice::MayBe) {
        // Silence through the pause is a board that speaks only when asked.
        if (!timedOut) return;
        if (!m_held.empty() && !m_noticeOpen) {
            // Only the notice followed by the server's close is one: a little longer for that close.
            m_noticeOpen = true;
            m_negotiation.start(kNoticeCloseMs);
            return;
        }
    }
    m_stage = Stage::Ready;
    m_negotiation.stop();
    std::string held;
    held.swap(m_held);
    Deliver(held.data(), held.size());
    std::string early;
    early.swap(m_early);
    QueueWire(early);
    UpdateReading();
    if (m_lost) {
        Fail(m_lossReason, m_lossError);
        return;
    }
    if (OnReady) OnReady();
}

void NetworkPort::Fail(const std::string& reason, int osError) {
    m_stage = Stage::Failed;
    m_negotiation.stop();
    if (m_readable) m_readable->setEnabled(false);
    if (m_writable) m_writable->setEnabled(false);
    m_link.Close();
    m_held.clear();
    m_early.clear();
    m_out.clear();
    if (OnFailed) OnFailed(ENetwork(m_display + ": " + reason, osError));
}

void NetworkPort::Deliver(const char* data, size_t size) {
    if (size == 0) return;
    if (m_stage == Stage::Negotiating) {
        // Past the bound the bytes held no longer begin as the notice, whatever is dropped.
        if (size >= kLargestHeld) {
            m_held.assign(data + (size - kLargestHeld), kLargestHeld);
        } else {
            m_held.append(data, size);
            if (m_held.size() > kLargestHeld) m_held.erase(0, m_held.size() - kLargestHeld);
        }
        return;
    }
    m_pending.append(data, size);
    Flush();
}

void NetworkPort::UpdateReading() {
    if (!m_readable) return;
    const bool room = m_stage == Stage::Negotiating || m_pending.empty();
    m_readable->setEnabled(!m_lost && room && (m_stage == Stage::Negotiating || m_stage == Stage::Ready));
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
        return;
    }
    UpdateReading();
    if (m_readable && m_readable->isEnabled() && m_link.HasPending()) Received();
}

void NetworkPort::QueueWire(const std::string& wire) {
    if (wire.empty() || m_lost) return;
    m_out += wire;
    SendQueued();
    // A server that reads nothing would otherwise make this grow for as long as commands are given.
    if (!m_lost && m_out.size() > kLargestQueue) Lose("the server takes nothing of what is sent", ENOBUFS);
}

void NetworkPort::SendQueued() {
    size_t done = 0;
    try {
        while (done < m_out.size()) {
            const size_t taken = m_link.Send(m_out.data() + done, m_out.size() - done);
            if (taken == 0) break;
            done += taken;
        }
    } catch (const ENetwork& error) {
        m_out.erase(0, done);
        Lose(error.Message(), error.OsError());
        return;
    }
    m_out.erase(0, done);
    if (m_writable) m_writable->setEnabled(!m_out.empty() && !m_lost);
}

void NetworkPort::Lose(const std::string& reason, int osError) {
    if (m_lost) return;
    m_lost = true;
    m_lossReason = reason;
    m_lossError = osError;
    m_out.clear();
    if (m_readable) m_readable->setEnabled(false);
    if (m_writable) m_writable->setEnabled(false);
    if (m_stage == Stage::Negotiating) {
        // A write that failed may have come before what the server said last (ser2net's in-use notice
        // just before its close): that is read first, as far as it can be.
        char chunk[kReadChunk];
        // Bounded by what is read: a server may say nothing but telnet without end.
        for (size_t read = 0; read < kLargestHeld;) {
            size_t got = 0;
            try {
                got = m_link.Receive(chunk, sizeof chunk);
            } catch (const ENetwork&) {
                break;
            }
            if (got == 0) break;
            read += got;
            Take(chunk, got);
        }
        Settle(false);
        return;
    }
    if (m_stage == Stage::Ready && m_pending.empty()) EndData();
}

void NetworkPort::EndData() {
    // End of file on the console's end, after everything that came before the loss.
    if (m_relay[1] >= 0) ::shutdown(m_relay[1], SHUT_WR);
}

void NetworkPort::Write(const std::string& data) {
    if (m_lost) throw ENetwork(m_lossReason, m_lossError);
    if (m_stage == Stage::Failed) throw ENetwork(NetworkErrorText(EPIPE), EPIPE);
    const std::string wire = m_session ? Rfc2217Session::EncodeData(data) : data;
    if (m_stage != Stage::Ready) {
        if (m_early.size() + wire.size() > kLargestQueue)
            throw ENetwork("too much waits for the port to open", ENOBUFS);
        m_early += wire;
        return;
    }
    QueueWire(wire);
    if (m_lost) throw ENetwork(m_lossReason, m_lossError);
}
