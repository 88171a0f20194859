#include "platform/serial/RxEventPump.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <QSocketNotifier>
#include <algorithm>

namespace {
// Bytes left unread are announced again after this pause, not in a loop.
constexpr int kRetryMs = 50;
}  // namespace

RxEventPump::RxEventPump(TObject* sender, const TRxCharEvent* handler)
    : m_sender(sender), m_handler(handler) {}

void RxEventPump::Resume() {
    if (!m_notifier || m_inHandler) return;
    // What gathered meanwhile is read at once. Arming the notifier only to hear that the line is
    // readable would cost the event loop two more turns, as adding a watched descriptor wakes it.
    if (Waiting() != 0) {
        Activated();
    } else {
        m_pacing.Quiet();
        m_notifier->setEnabled(true);
    }
}

RxEventPump::~RxEventPump() {
    *m_alive = false;
    Stop();
}

void RxEventPump::Start(int fd) {
    Stop();
    m_fd = fd;
    const bool prompt = m_pacing.Prompt();
    m_pacing = ReadPacing();
    m_pacing.SetPrompt(prompt);
    m_probe = nullptr;
    WatchDescriptor(m_fd, true);
}

void RxEventPump::WatchDescriptor(int watched, bool enabled) {
    m_notifier = std::make_unique<QSocketNotifier>(watched, QSocketNotifier::Read);
    m_notifier->setEnabled(enabled);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [this] { Activated(); });
}

void RxEventPump::Watch(int watched, Probe probe) {
    if (!m_notifier) return;
    const bool enabled = m_notifier->isEnabled();
    DropNotifier();
    m_probe = std::move(probe);
    WatchDescriptor(m_probe ? watched : m_fd, enabled);
}

int RxEventPump::Waiting() {
    // A copy: the probe may hand the line back, which replaces it.
    const Probe probe = m_probe;
    return probe ? probe() : LineWaiting();
}

void RxEventPump::Stop() noexcept {
    m_retry.Stop();
    if (m_notifier) DropNotifier();
}

void RxEventPump::DropNotifier() noexcept {
    m_notifier->setEnabled(false);
    QObject::disconnect(m_notifier.get(), nullptr, nullptr, nullptr);
    // Inside its own signal the notifier may not be destroyed yet.
    if (m_inActivation)
        m_notifier.release()->deleteLater();
    else
        m_notifier.reset();
}

void RxEventPump::SetPrompt(bool prompt) {
    if (prompt == m_pacing.Prompt()) return;
    m_pacing.SetPrompt(prompt);
    // Not read here: the caller may be inside the handler, or in the middle of its own work.
    if (prompt && m_notifier && !m_inHandler && m_retry.Active()) m_retry.StartIn(0);
}

void RxEventPump::HangUp() {
    Stop();
    if (OnHangUp) OnHangUp();
}

void RxEventPump::Activated() {
    if (m_inHandler) {
        // A handler spinning the event loop: the level-triggered notifier would fire without end.
        // Re-enabled once the handler returns, which re-checks the line.
        if (m_notifier) m_notifier->setEnabled(false);
        return;
    }
    if (!m_notifier) return;
    const std::shared_ptr<bool> alive = m_alive;
    m_inActivation = true;
    Deliver();
    if (*alive) m_inActivation = false;
}

int RxEventPump::LineWaiting() {
    int waiting = 0;
    if (::ioctl(m_fd, FIONREAD, &waiting) < 0) return -1;
    if (waiting > 0) return waiting;
    // Readable with nothing to read means hung up. Nothing readable any more means another
    // handler took the bytes between the wake-up and now: no event, no harm.
    pollfd line{m_fd, POLLIN, 0};
    const bool readable = ::poll(&line, 1, 0) > 0;
    if (readable && (line.revents & (POLLHUP | POLLERR | POLLNVAL))) return -1;
    if (::ioctl(m_fd, FIONREAD, &waiting) < 0 || (waiting <= 0 && readable)) return -1;
    return std::max(waiting, 0);
}

void RxEventPump::Deliver() {
    const std::shared_ptr<bool> alive = m_alive;
    const int waiting = Waiting();
    if (!*alive || !m_notifier) return;
    if (waiting < 0) {
        HangUp();
        return;
    }
    if (waiting == 0) return;

    if (!*m_handler) {
        // Kept for a handler assigned later; checked again after a pause.
        m_notifier->setEnabled(false);
        m_retry.StartIn(kRetryMs);
        return;
    }
    // The notifier stays armed through the handler: turning it off and on around every read would
    // change the event loop's watched descriptors, and wake it, twice a read. A handler that spins the
    // event loop has it turned off (Activated).
    m_inHandler = true;
    // A copy, as the handler may destroy the port and with it the handler.
    const TRxCharEvent handler = *m_handler;
    const uint64_t readBefore = m_bytesRead;
    bool failed = false;
    try {
        handler(m_sender, waiting);
    } catch (...) {
        // Not shown: a box per arriving byte would bury the operator. Events rest until restarted.
        failed = true;
    }
    if (!*alive) return;
    m_inHandler = false;
    if (failed) {
        Stop();
        return;
    }
    if (!m_notifier) return;
    const uint64_t taken = m_bytesRead - readBefore;
    if (taken == 0) {
        m_notifier->setEnabled(false);
        m_retry.StartIn(kRetryMs);
    } else if (const int pause = m_pacing.AfterRead(taken); pause > 0) {
        m_notifier->setEnabled(false);
        if (m_pacing.Steady())
            m_retry.StartNearGrid(pause);
        else
            m_retry.StartIn(pause);
    } else {
        m_notifier->setEnabled(true);
    }
}
