#include "boardsim/BoardSim.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "boardsim/PortDirectory.h"

namespace tolvane::boardsim {

namespace {

using namespace std::chrono_literals;

constexpr auto kChunkPause = 1ms;
// After a write refused despite POLLOUT, back off instead of trusting POLLOUT again at once.
constexpr auto kBlockedRetry = 2ms;
// A stream that fell this far behind its schedule restarts it instead of bursting to catch up.
constexpr auto kMaxStreamLag = 1s;
constexpr std::size_t kReadSize = 4096;
constexpr std::size_t kMaxChunk = 16;
constexpr std::size_t kMaxSoakChunk = 4096;
constexpr int kNoisePercent = 30;
constexpr int kMaxNoiseBytes = 8;
// Paced output goes out in slices of this much line time, so the pacing timer stays coarse.
constexpr auto kBaudSlice = 5ms;
constexpr auto kMaxPacingLag = 50ms;

void setFlags(int fd, int statusFlags) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (statusFlags != 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | statusFlags);
    }
}

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

BoardSim::BoardSim(BoardSimOptions options)
    : m_options(std::move(options)), m_protocol(m_options.seed), m_random(m_options.seed ^ 0x5eedULL) {
    if (m_options.stream) {
        m_stream.emplace(StreamOptions{m_options.streamCrlf, m_options.streamWidth, m_options.soakPercent},
                         m_options.seed ^ 0x57eaULL);
        if (m_options.streamRate > 0.0) {
            m_streamPeriod = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(1.0 / m_options.streamRate));
        }
    }
    std::array<int, 2> fds{-1, -1};
    if (::pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) == 0) {
        m_wakeRead = fds[0];
        m_wakeWrite.store(fds[1]);
    }
}

BoardSim::~BoardSim() {
    closeAll();
}

void BoardSim::closeAll() {
    if (!m_linkPath.empty()) {
        PortDirectory::removeLinkIfOwned(m_linkPath, m_devicePath);
        m_linkPath.clear();
    }
    const int wakeWrite = m_wakeWrite.exchange(-1);
    for (const int fd : {m_master, m_slave, m_wakeRead, wakeWrite}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    m_master = m_slave = m_wakeRead = -1;
}

bool BoardSim::open(std::string& error) {
    if (m_master >= 0) {
        error = "already open";
        return false;
    }
    if (m_wakeRead < 0) {
        error = "cannot create wake-up pipe";
        return false;
    }
    if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0) {
        error = errnoText("openpty");
        return false;
    }
    // Raw before anyone can open the port: the default ECHO would feed the board its own replies.
    termios tio{};
    if (::tcgetattr(m_slave, &tio) != 0) {
        error = errnoText("tcgetattr");
        closeAll();
        return false;
    }
    ::cfmakeraw(&tio);
    if (::tcsetattr(m_slave, TCSANOW, &tio) != 0) {
        error = errnoText("tcsetattr");
        closeAll();
        return false;
    }
    setFlags(m_master, O_NONBLOCK);
    // Our own slave fd stays open so the master never sees a hang-up when the console closes.
    setFlags(m_slave, 0);

    std::array<char, 256> name{};
    if (::ttyname_r(m_slave, name.data(), name.size()) != 0) {
        error = errnoText("ttyname_r");
        closeAll();
        return false;
    }
    m_devicePath = name.data();

    if (m_options.registerLink) {
        bool fallback = false;
        const std::string dir = PortDirectory::resolve(m_options.portDir, &fallback);
        if (!PortDirectory::ensure(dir, error, fallback) ||
            !PortDirectory::registerLink(dir, m_options.name, m_devicePath, error)) {
            closeAll();
            return false;
        }
        m_linkPath = dir + "/" + m_options.name;
    }
    return true;
}

std::string BoardSim::announcement() const {
    return "tolvane-board-sim: " + m_options.name + " -> " + m_devicePath;
}

void BoardSim::requestStop() noexcept {
    const int fd = m_wakeWrite.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
    }
}

void BoardSim::enqueue(const std::string& frame) {
    if (m_options.noise && m_random.chance(kNoisePercent)) {
        const std::size_t before = m_out.size();
        StreamGenerator::appendJunk(m_random, m_out,
                                    static_cast<std::size_t>(m_random.between(1, kMaxNoiseBytes)));
        m_enqueuedTotal += m_out.size() - before;
    }
    m_out += frame;
    m_enqueuedTotal += frame.size();
}

void BoardSim::consume(std::size_t count) {
    m_outHead += count;
    m_writtenTotal += count;
    if (m_outHead == m_out.size()) {
        m_out.clear();
        m_outHead = 0;
    } else if (m_outHead > kReadSize && m_outHead * 2 > m_out.size()) {
        m_out.erase(0, m_outHead);
        m_outHead = 0;
    }
}

bool BoardSim::readHost() {
    std::array<char, kReadSize> buffer{};
    const ssize_t count = ::read(m_master, buffer.data(), buffer.size());
    if (count < 0) {
        return errno == EAGAIN || errno == EINTR;
    }
    const double now = std::chrono::duration<double>(Clock::now() - m_start).count();
    for (const std::string& reply :
         m_protocol.receive(std::string_view(buffer.data(), static_cast<std::size_t>(count)), now)) {
        enqueue(reply);
    }
    return true;
}

bool BoardSim::drainStdin() {
    std::array<char, 256> buffer{};
    const ssize_t count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    return count > 0 || (count < 0 && (errno == EAGAIN || errno == EINTR));
}

void BoardSim::fillStream(Clock::time_point now) {
    if (!m_stream || m_streamEndMark) {
        return;
    }
    std::string item;
    while (pending() < kStreamLowWater) {
        if (m_streamPeriod != Clock::duration::zero()) {
            if (now < m_nextStreamAt) {
                break;
            }
            m_nextStreamAt = (now - m_nextStreamAt > kMaxStreamLag ? now : m_nextStreamAt) + m_streamPeriod;
        }
        item.clear();
        m_stream->appendNext(item);
        enqueue(item);
        if (m_options.streamCount != 0 && m_stream->produced() >= m_options.streamCount) {
            m_streamEndMark = m_enqueuedTotal;
            break;
        }
    }
}

std::size_t BoardSim::nextChunkSize() {
    if (m_options.soakPercent > 0 && m_random.chance(25)) {
        return static_cast<std::size_t>(m_random.between(1, static_cast<int>(kMaxSoakChunk)));
    }
    return static_cast<std::size_t>(m_random.between(1, static_cast<int>(kMaxChunk)));
}

bool BoardSim::writeOutput(Clock::time_point now) {
    const bool chunking = m_options.chunks || m_options.soakPercent > 0;
    while (pending() > 0 && !m_waitWritable && now >= m_nextWriteAt) {
        std::size_t size = pending();
        if (chunking) {
            if (m_chunkLeft == 0) {
                m_chunkLeft = nextChunkSize();
            }
            size = std::min(size, m_chunkLeft);
        }
        if (m_options.baud > 0) {
            const auto sliceBytes = static_cast<std::size_t>(m_options.baud / 10 * kBaudSlice.count() / 1000);
            size = std::min(size, std::max<std::size_t>(sliceBytes, 1));
        }
        const ssize_t written = ::write(m_master, m_out.data() + m_outHead, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN) {
                return false;
            }
            m_waitWritable = true;
            m_nextWriteAt = now + kBlockedRetry;
            return true;
        }
        const auto count = static_cast<std::size_t>(written);
        consume(count);
        if (m_options.baud > 0) {
            const auto lineTime = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                10.0 * static_cast<double>(count) / static_cast<double>(m_options.baud)));
            // Keep to the schedule across small wake-up delays, or the rate would drift low.
            m_nextWriteAt = (now - m_nextWriteAt > kMaxPacingLag ? now : m_nextWriteAt) + lineTime;
        }
        if (chunking) {
            m_chunkLeft -= std::min(m_chunkLeft, count);
            if (m_chunkLeft == 0) {
                m_nextWriteAt = std::max(m_nextWriteAt, now + kChunkPause);
            }
        }
        if (count < size) {
            m_waitWritable = true;
            return true;
        }
    }
    return true;
}

int BoardSim::run() {
    if (m_master < 0) {
        return 1;
    }
    m_start = Clock::now();
    m_nextStreamAt = m_start;
    m_nextWriteAt = m_start;
    m_watchStdin = m_options.exitOnStdinEof;

    for (;;) {
        const auto now = Clock::now();
        fillStream(now);
        if (!writeOutput(now)) {
            return 1;
        }
        if (m_streamEndMark && !m_streamAnnounced && m_writtenTotal >= *m_streamEndMark) {
            m_streamAnnounced = true;
            if (m_statusSink) {
                m_statusSink("tolvane-board-sim: streamed " + std::to_string(m_stream->produced()) +
                             " frames");
            }
        }

        std::optional<Clock::time_point> wakeAt;
        const auto wakeNoLaterThan = [&](Clock::time_point at) {
            wakeAt = wakeAt ? std::min(*wakeAt, at) : at;
        };
        short masterEvents = 0;
        if (pending() < kReadHighWater) {
            masterEvents |= POLLIN;
        }
        if (pending() > 0) {
            if (m_nextWriteAt > now) {
                wakeNoLaterThan(m_nextWriteAt);
            } else if (m_waitWritable) {
                masterEvents |= POLLOUT;
            }
        }
        // Writes drained the queue below the refill mark, so the stream has room for more frames.
        if (m_stream && !m_streamEndMark && pending() < kStreamLowWater) {
            wakeNoLaterThan(m_streamPeriod == Clock::duration::zero() ? now : m_nextStreamAt);
        }

        std::array<pollfd, 3> fds{{{m_wakeRead, POLLIN, 0}, {m_master, masterEvents, 0}, {-1, 0, 0}}};
        if (m_watchStdin) {
            fds[2] = {STDIN_FILENO, POLLIN, 0};
        }
        timespec timeout{};
        timespec* timeoutPtr = nullptr;
        if (wakeAt) {
            const auto wait = std::max(Clock::duration::zero(), *wakeAt - now);
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
            timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            timeoutPtr = &timeout;
        }
        if (::ppoll(fds.data(), fds.size(), timeoutPtr, nullptr) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 1;
        }
        if (fds[0].revents != 0) {
            return 0;
        }
        if (fds[2].revents != 0 && !drainStdin()) {
            return 0;
        }
        const short masterRevents = fds[1].revents;
        if ((masterRevents & (POLLERR | POLLNVAL)) != 0) {
            return 1;
        }
        if ((masterRevents & POLLOUT) != 0) {
            m_waitWritable = false;
        }
        if ((masterRevents & POLLIN) != 0 && !readHost()) {
            return 1;
        }
        if ((masterRevents & POLLHUP) != 0 && (masterRevents & POLLIN) == 0) {
            // Cannot happen while our slave fd is open; bail out rather than spin on it.
            return 1;
        }
    }
}

}  // namespace tolvane::boardsim
