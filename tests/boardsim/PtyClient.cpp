/*
 * Opens one end of a pseudo-terminal and moves bytes through it, with each wait bounded by a
 * deadline. The descriptor is non-blocking, so the transfer methods sleep in waitFor and leave it
 * to read or write to show what really happened. Both open calls overwrite m_fd, so an open client
 * has to be closed first.
 */
#include "PtyClient.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

namespace {

// Also true when poll reports only a hang-up or an error, which the caller's next read or write
// then reveals. An expired deadline gives 0 ms, one look without sleeping; one that never expires
// gives -1, turned into a 60000 ms wait.
bool waitFor(int fd, short events, QDeadlineTimer deadline) {
    for (;;) {
        pollfd pfd{fd, events, 0};
        const qint64 remaining = deadline.remainingTime();
        const int ready = ::poll(&pfd, 1, remaining < 0 ? 60000 : int(remaining));
        if (ready > 0) {
            return true;
        }
        // After a signal the loop polls again with the time then left, so interruptions don't
        // stretch the deadline.
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

PtyClient::~PtyClient() {
    close();
}

void PtyClient::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool PtyClient::openMaster(QString& slavePath) {
    m_fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    std::array<char, 256> name{};
    if (m_fd < 0 || ::grantpt(m_fd) != 0 || ::unlockpt(m_fd) != 0 ||
        ::ptsname_r(m_fd, name.data(), name.size()) != 0) {
        return false;
    }
    slavePath = QString::fromLocal8Bit(name.data());
    return true;
}

bool PtyClient::open(const QString& path) {
    m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        return false;
    }
    termios tio{};
    if (::tcgetattr(m_fd, &tio) != 0) {
        return false;
    }
    ::cfmakeraw(&tio);
    // TCSANOW, not TCSAFLUSH: data the board sent before we opened must survive.
    return ::tcsetattr(m_fd, TCSANOW, &tio) == 0;
}

qsizetype PtyClient::write(QByteArrayView data, QDeadlineTimer deadline) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(m_fd, data.data() + done, size_t(data.size() - done));
        if (written > 0) {
            done += written;
        } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
            // A real error discards the count so far; a full port (EAGAIN) goes on to the wait
            // below.
            return -1;
        } else if (!waitFor(m_fd, POLLOUT, deadline)) {
            break;
        }
    }
    return done;
}

QByteArray PtyClient::readSome(QDeadlineTimer deadline) {
    if (!waitFor(m_fd, POLLIN, deadline)) {
        return {};
    }
    QByteArray buffer(65536, Qt::Uninitialized);
    const ssize_t count = ::read(m_fd, buffer.data(), size_t(buffer.size()));
    // A hang-up or read error comes back empty too, just like a timeout.
    return count > 0 ? buffer.left(count) : QByteArray();
}

bool PtyClient::waitForHangUp(QDeadlineTimer deadline) {
    std::array<char, 4096> buffer{};
    while (waitFor(m_fd, POLLIN, deadline)) {
        const ssize_t count = ::read(m_fd, buffer.data(), buffer.size());
        if (count == 0 || (count < 0 && errno == EIO)) {
            return true;
        }
        if (count < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
    }
    return false;
}
