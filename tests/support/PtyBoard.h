#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <stdexcept>
#include <string>

// Plays the board at the far end of a serial line: a pseudo-terminal whose slave the code under test
// opens by path while the test reads and writes the master. Both sides are raw, so bytes pass as they
// are. The fixture keeps a slave descriptor of its own, so the master stays usable while the port under
// test is closed; closeMaster() hangs the line up.
class PtyBoard {
public:
    using Deadline = std::chrono::milliseconds;
    static constexpr Deadline kDefaultDeadline{5000};

    PtyBoard() {
        if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0) Throw("openpty");
        char name[128] = {};
        if (::ttyname_r(m_slave, name, sizeof name) != 0) Throw("ttyname_r");
        m_slavePath = name;
        MakeRaw(m_master);
        MakeRaw(m_slave);
        ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
        ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~PtyBoard() {
        closeMaster();
        if (m_slave >= 0) ::close(m_slave);
    }
    PtyBoard(const PtyBoard&) = delete;
    PtyBoard& operator=(const PtyBoard&) = delete;

    const std::string& slavePath() const { return m_slavePath; }

    // The line settings as the code under test left them.
    termios lineSettings() const {
        termios settings{};
        if (::tcgetattr(m_slave, &settings) != 0) Throw("tcgetattr");
        return settings;
    }

    // As a device reset to its defaults would be.
    void setSpeed(speed_t speed) {
        termios settings = lineSettings();
        ::cfsetspeed(&settings, speed);
        if (::tcsetattr(m_slave, TCSANOW, &settings) != 0) Throw("tcsetattr");
    }

    // Whether the line is in exclusive mode (TIOCEXCL), which stops further opens except by root.
    bool exclusive() const {
        int on = 0;
        if (::ioctl(m_slave, TIOCGEXCL, &on) != 0) Throw("TIOCGEXCL");
        return on != 0;
    }

    // True once every byte is taken, false if the deadline passes first.
    bool write(const std::string& bytes, Deadline deadline = kDefaultDeadline) {
        const auto end = Clock::now() + deadline;
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            } else if (!Wait(POLLOUT, end)) {
                return false;
            }
        }
        return true;
    }

    // Whatever the line takes now, without waiting; the count taken.
    size_t writeSome(const std::string& bytes) {
        const ssize_t n = ::write(m_master, bytes.data(), bytes.size());
        return n > 0 ? static_cast<size_t>(n) : 0;
    }

    // Exactly n bytes, or fewer if the deadline passes first.
    std::string readExactly(size_t n, Deadline deadline = kDefaultDeadline) {
        const auto end = Clock::now() + deadline;
        std::string bytes;
        while (bytes.size() < n) {
            if (!ReadSome(bytes, n - bytes.size()) && !Wait(POLLIN, end)) break;
        }
        return bytes;
    }

    // Waits for the first byte, then returns all that has arrived; empty if nothing came in time.
    std::string readAvailable(Deadline deadline = kDefaultDeadline) {
        const auto end = Clock::now() + deadline;
        std::string bytes;
        while (bytes.empty()) {
            if (!ReadSome(bytes, SIZE_MAX) && !Wait(POLLIN, end)) break;
        }
        while (ReadSome(bytes, SIZE_MAX)) {
        }
        return bytes;
    }

    void closeMaster() {
        if (m_master >= 0) ::close(m_master);
        m_master = -1;
    }

private:
    using Clock = std::chrono::steady_clock;

    [[noreturn]] static void Throw(const char* what) {
        throw std::runtime_error(std::string(what) + " failed, errno " + std::to_string(errno));
    }

    static void MakeRaw(int fd) {
        termios settings{};
        if (::tcgetattr(fd, &settings) != 0) Throw("tcgetattr");
        ::cfmakeraw(&settings);
        if (::tcsetattr(fd, TCSANOW, &settings) != 0) Throw("tcsetattr");
    }

    // Appends up to limit bytes that are there now; false when none were.
    bool ReadSome(std::string& bytes, size_t limit) {
        char chunk[4096];
        const ssize_t n = ::read(m_master, chunk, std::min(sizeof chunk, limit));
        if (n <= 0) return false;
        bytes.append(chunk, static_cast<size_t>(n));
        return true;
    }

    // False at the deadline; also when the master is closed or hung up, so a caller never spins.
    bool Wait(short events, Clock::time_point end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0 || m_master < 0) return false;
        pollfd wait{m_master, events, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (ready < 0) return errno == EINTR;
        return ready > 0 && !(wait.revents & (POLLERR | POLLNVAL)) &&
               (!(wait.revents & POLLHUP) || (wait.revents & events));
    }

    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};
