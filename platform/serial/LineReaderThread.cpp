#include "platform/serial/LineReaderThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace {
void Drain(int fd) {
    uint64_t count = 0;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

void Post(int fd) {
    const uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool LineGone(int error) {
    return error == EIO || error == ENODEV;
}
}  // namespace

LineReaderThread::LineReaderThread() = default;

LineReaderThread::~LineReaderThread() {
    Stop();
}

void LineReaderThread::Start(int fd) {
    Stop();
    m_event = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_event < 0 || m_wake < 0) {
        Stop();
        return;
    }
    m_fd = fd;
    m_state = State::Reading;
    m_error = 0;
    m_stop = false;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        Stop();
    }
}

void LineReaderThread::Stop() noexcept {
    if (m_thread.joinable()) {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        WakeReader();
        m_thread.join();
    }
    for (int* fd : {&m_event, &m_wake}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    m_fd = -1;
    m_queue.clear();
    m_spare.clear();
    m_handed = Buffer();
    m_queued = 0;
    m_buffers = 0;
    m_signalled = false;
    m_full = false;
    m_state = State::Reading;
}

size_t LineReaderThread::Waiting() const {
    const std::lock_guard lock(m_mutex);
    return m_queued;
}

LineReaderThread::Look LineReaderThread::Now() const {
    const std::lock_guard lock(m_mutex);
    return {m_queued, m_state};
}

size_t LineReaderThread::BufferMemory() const {
    const std::lock_guard lock(m_mutex);
    return m_buffers * kBufferSize;
}

int LineReaderThread::Error() const {
    const std::lock_guard lock(m_mutex);
    return m_error;
}

std::span<char> LineReaderThread::Take(size_t limit) {
    std::span<char> taken;
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        if (m_handed.bytes) m_spare.push_back(std::move(m_handed.bytes));
        m_handed = Buffer();
        if (!m_queue.empty() && limit > 0) {
            Buffer& front = m_queue.front();
            const size_t n = std::min(limit, front.size - front.taken);
            taken = {front.bytes.get() + front.taken, n};
            front.taken += n;
            m_queued -= n;
            if (front.taken == front.size) {
                m_handed = std::move(front);
                m_queue.pop_front();
            }
        }
        if (m_queue.empty()) {
            // Readable again once the reader hands over more; an ended reader stays readable, so that
            // its end is heard.
            if (m_state == State::Reading && m_signalled) {
                Drain(m_event);
                m_signalled = false;
            }
            // The reader hands over a part-filled buffer at once when nothing else waits.
            wake = m_state == State::Reading;
        }
        if (m_full && m_queued < kMaxQueued) wake = true;
    }
    if (wake) WakeReader();
    return taken;
}

LineReaderThread::Buffer LineReaderThread::FreshBuffer() {
    Buffer buffer;
    const std::lock_guard lock(m_mutex);
    if (!m_spare.empty()) {
        buffer.bytes = std::move(m_spare.back());
        m_spare.pop_back();
    } else {
        buffer.bytes.reset(new char[kBufferSize]);
        ++m_buffers;
    }
    return buffer;
}

void LineReaderThread::SignalLocked() {
    if (m_signalled) return;
    Post(m_event);
    m_signalled = true;
}

void LineReaderThread::Publish(Buffer& filling, bool whole) {
    if (filling.size == 0) return;
    bool queued = false;
    {
        const std::lock_guard lock(m_mutex);
        // The last buffer in line is topped up first, so that every buffer before it is full and the
        // buffers' memory follows the bytes waiting, however small the pieces the line gives. The taker
        // reads only what was in a buffer when it took it, never what is added behind.
        size_t moved = 0;
        if (!m_queue.empty()) {
            Buffer& last = m_queue.back();
            moved = std::min(kBufferSize - last.size, filling.size);
            std::memcpy(last.bytes.get() + last.size, filling.bytes.get(), moved);
            last.size += moved;
            m_queued += moved;
            filling.size -= moved;
            std::memmove(filling.bytes.get(), filling.bytes.get() + moved, filling.size);
        }
        // The rest goes on filling, unless the reader ends or nothing was topped up.
        if (filling.size > 0 && (whole || moved == 0)) {
            m_queued += filling.size;
            m_queue.push_back(std::move(filling));
            queued = true;
        }
        SignalLocked();
    }
    if (queued) filling = FreshBuffer();
}

void LineReaderThread::Finish(State state, int error) {
    const std::lock_guard lock(m_mutex);
    m_state = state;
    m_error = error;
    SignalLocked();
}

void LineReaderThread::WakeReader() noexcept {
    if (m_wake >= 0) Post(m_wake);
}

void LineReaderThread::Run() {
    using Clock = std::chrono::steady_clock;
    Buffer filling = FreshBuffer();
    Clock::time_point windowStart = Clock::now();
    uint64_t windowBytes = 0;
    // A window in which the bound held the reader up says nothing of the line's pace.
    bool windowHeld = false;
    for (;;) {
        bool queueEmpty = false, full = false;
        {
            const std::lock_guard lock(m_mutex);
            if (m_stop) return;
            queueEmpty = m_queue.empty();
            full = m_queued >= kMaxQueued;
            m_full = full;
        }
        // Under the bound nothing is handed over, whatever the line's rhythm: the reader fills its buffer,
        // then stops reading until the GUI thread has taken some, so the line backs up.
        if (full) windowHeld = true;
        // Gathered into fuller buffers while the GUI thread is busy; handed over at once when it waits.
        if (filling.size > 0 && !full && (queueEmpty || filling.size == kBufferSize)) {
            Publish(filling, false);
            continue;
        }
        if (filling.size == kBufferSize) {
            pollfd wake{m_wake, POLLIN, 0};
            if (::poll(&wake, 1, -1) > 0) Drain(m_wake);
            continue;
        }
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        // A part-filled buffer waits briefly for more before it is handed over, room permitting.
        const bool handOver = filling.size > 0 && !full;
        const int ready = ::poll(fds, 2, handOver ? 1 : kWindowMs);
        if (ready < 0 && errno != EINTR) {
            const int error = errno;
            Publish(filling, true);
            Finish(State::Failed, error);
            return;
        }
        if (ready > 0 && (fds[1].revents & POLLIN)) Drain(m_wake);
        if (ready == 0 && handOver) {
            Publish(filling, false);
            continue;
        }
        if (ready > 0 && fds[0].revents) {
            const size_t before = filling.size;
            int error = 0;
            while (filling.size < kBufferSize) {
                const ssize_t n =
                    ::read(m_fd, filling.bytes.get() + filling.size, kBufferSize - filling.size);
                if (n > 0) {
                    filling.size += static_cast<size_t>(n);
                    continue;
                }
                if (n == 0 || errno == EAGAIN) break;
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            const size_t got = filling.size - before;
            windowBytes += got;
            if (error != 0) {
                Publish(filling, true);
                Finish(LineGone(error) ? State::HungUp : State::Failed, error);
                return;
            }
            if (got == 0) {
                // Readable with nothing to read means hung up, as on the GUI thread.
                int waiting = 0;
                if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) ||
                    ::ioctl(m_fd, FIONREAD, &waiting) < 0 || waiting <= 0) {
                    Publish(filling, true);
                    Finish(State::HungUp, EIO);
                    return;
                }
            }
        }
        const Clock::time_point now = Clock::now();
        if (now - windowStart >= std::chrono::milliseconds(kWindowMs)) {
            if (!windowHeld && windowBytes < kRetireBytesPerWindow) {
                Publish(filling, true);
                Finish(State::Retired, 0);
                return;
            }
            windowStart = now;
            windowBytes = 0;
            windowHeld = false;
        }
    }
}
