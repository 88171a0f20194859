/*
 * Runs one simulated board in a single ppoll() loop: host bytes go to the protocol object, and its
 * replies join generated stream frames in one output queue, which is written out under the chunk
 * and baud limits. open() has to succeed before run(), which returns 0 on a stop request or at the
 * end of stdin and 1 on failure. Unplugging closes the port but keeps the loop alive, so plug()
 * can bring the board back on a new pty or the reopened device. Requests from outside the loop
 * arrive as bytes on a pipe and are carried out inside it.
 */
#include "boardsim/BoardSim.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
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
// Also the size from which consume() compacts the output queue, and the longest unfinished stdin
// line that is kept.
constexpr std::size_t kReadSize = 4096;
constexpr std::size_t kMaxChunk = 16;
constexpr std::size_t kMaxSoakChunk = 4096;
constexpr int kNoisePercent = 30;
constexpr int kMaxNoiseBytes = 8;
// Paced output goes out in slices of this much line time, so the pacing timer stays coarse.
constexpr auto kBaudSlice = 5ms;
// Lateness up to this much is made up by sending the next slices sooner; beyond it the pacing
// restarts from the current time.
constexpr auto kMaxPacingLag = 50ms;

// openpty() takes no open flags, so they are put on afterwards. F_SETFL replaces the whole set,
// hence the read of the current flags first.
void setFlags(int fd, int statusFlags) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (statusFlags != 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | statusFlags);
    }
}

// Has to run before any clean-up, because the close() calls in closePort() may overwrite errno.
std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

// Line randomness and the stream get generators of their own. The number of chunk sizes drawn
// depends on timing, and with a shared generator that would change the stream's content from run
// to run.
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
    // Both ends are non-blocking: handleWakeups() reads until the pipe is empty, and wake() must
    // not stall when it is full. A failure here is reported by open().
    if (::pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) == 0) {
        m_wakeRead = fds[0];
        m_wakeWrite.store(fds[1]);
    }
}

BoardSim::~BoardSim() {
    closeAll();
}

// Gives up the link, the descriptors and the queued output but keeps the name lock, so no other
// simulator can claim the name while this board is unplugged.
void BoardSim::closePort() {
    if (!m_linkPath.empty()) {
        PortDirectory::removeLinkIfOwned(m_linkPath, m_devicePath);
        m_linkPath.clear();
    }
    for (const int fd : {m_port, m_slave}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    m_port = m_slave = -1;
    // What the line had not taken yet is lost with it, as on a pulled cable.
    m_writtenTotal += pending();
    // Counting the lost bytes as written lets m_writtenTotal still reach m_streamEndMark: with
    // 1000 bytes written and 500 lost it stands at 1500, the amount enqueued. The count has to be
    // taken before the queue is cleared.
    m_out.clear();
    m_outHead = 0;
    m_chunkLeft = 0;
    m_waitWritable = false;
}

// The link goes before the name lock, so the next holder of the name does not meet a link of ours.
// After the exchange a later wake() finds -1 and does nothing.
void BoardSim::closeAll() {
    closePort();
    PortDirectory::releaseName(m_nameDir, m_options.name, m_nameLock);
    m_nameLock = -1;
    const int wakeWrite = m_wakeWrite.exchange(-1);
    for (const int fd : {m_wakeRead, wakeWrite}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    m_wakeRead = -1;
}

bool BoardSim::open(std::string& error) {
    if (m_port >= 0) {
        error = "already open";
        return false;
    }
    if (m_wakeRead < 0) {
        error = "cannot create wake-up pipe";
        return false;
    }
    return m_options.device.empty() ? openPty(error) : openDevice(error);
}

// The link is made last, when the pty is raw and its path is known, so whoever finds the name can
// use the port at once. Every failure after openpty() closes what was opened.
bool BoardSim::openPty(std::string& error) {
    if (::openpty(&m_port, &m_slave, nullptr, nullptr, nullptr) != 0) {
        error = errnoText("openpty");
        return false;
    }
    // Raw before anyone can open the port: the default ECHO would feed the board its own replies.
    termios tio{};
    if (::tcgetattr(m_slave, &tio) != 0) {
        error = errnoText("tcgetattr");
        closePort();
        return false;
    }
    ::cfmakeraw(&tio);
    if (::tcsetattr(m_slave, TCSANOW, &tio) != 0) {
        error = errnoText("tcsetattr");
        closePort();
        return false;
    }
    // readHost() and writeOutput() count on EAGAIN to get back to the loop; a blocking master
    // would hold up stop requests too.
    setFlags(m_port, O_NONBLOCK);
    // Our own slave fd stays open so the master never sees a hang-up when the console closes.
    setFlags(m_slave, 0);

    std::array<char, 256> name{};
    if (::ttyname_r(m_slave, name.data(), name.size()) != 0) {
        error = errnoText("ttyname_r");
        closePort();
        return false;
    }
    m_devicePath = name.data();

    if (m_options.registerLink) {
        bool fallback = false;
        const std::string dir = PortDirectory::resolve(m_options.portDir, &fallback);
        if (!PortDirectory::ensure(dir, error, fallback)) {
            closePort();
            return false;
        }
        // The lock is taken once and outlives unplugs, so a replug skips this step. Its folder is
        // remembered because releaseName() needs it.
        if (m_nameLock < 0) {
            m_nameLock = PortDirectory::claimName(dir, m_options.name, error);
            if (m_nameLock < 0) {
                closePort();
                return false;
            }
            m_nameDir = dir;
        }
        if (!PortDirectory::registerLink(dir, m_options.name, m_devicePath, error)) {
            closePort();
            return false;
        }
        m_linkPath = dir + "/" + m_options.name;
    }
    return true;
}

bool BoardSim::openDevice(std::string& error) {
    m_devicePath = m_options.device;
    const char* path = m_devicePath.c_str();
    // O_NOCTTY keeps the tty from becoming the controlling terminal, and O_NONBLOCK keeps the open
    // from waiting for a carrier.
    m_port = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_port < 0) {
        error = errnoText(path);
        return false;
    }
    termios tio{};
    // Also the test that the path is a terminal: a plain file fails here with ENOTTY.
    if (::tcgetattr(m_port, &tio) != 0) {
        error = errnoText(path);
        closePort();
        return false;
    }
    ::cfmakeraw(&tio);
    if (::tcsetattr(m_port, TCSANOW, &tio) != 0) {
        error = errnoText(path);
        closePort();
        return false;
    }
    return true;
}

std::string BoardSim::announcement() const {
    if (!m_options.device.empty()) {
        return "tolvane-board-sim: serving " + m_devicePath;
    }
    return "tolvane-board-sim: " + m_options.name + " -> " + m_devicePath;
}

std::string BoardSim::portLabel() const {
    return m_options.device.empty() ? m_options.name : m_options.device;
}

void BoardSim::status(const std::string& line) const {
    if (m_statusSink) {
        m_statusSink(line);
    }
}

// One atomic load and one write(), without a lock or an allocation. When the pipe is full the byte
// is dropped rather than holding up the caller.
void BoardSim::wake(char code) noexcept {
    const int fd = m_wakeWrite.load();
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t ignored = ::write(fd, &code, 1);
    }
}

void BoardSim::requestStop() noexcept {
    // A flag besides the byte, so a stop survives a pipe filled by a flood of other requests.
    m_stopRequested.store(true);
    wake(kWakeStop);
}

// On a board already unplugged this only replaces the return time. Without replugAfter an earlier
// time is cancelled, which also ends the retries for a device that hung up.
void BoardSim::unplug(Clock::time_point now, std::optional<Clock::duration> replugAfter) {
    const bool wasPlugged = m_port >= 0;
    closePort();
    m_reopenAt.reset();
    if (replugAfter) {
        m_reopenAt = now + *replugAfter;
    }
    if (wasPlugged) {
        status("tolvane-board-sim: " + portLabel() + " unplugged");
    }
}

std::optional<BoardSim::Clock::duration> BoardSim::replugAfter() const {
    if (m_options.replugAfterMs == 0) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(m_options.replugAfterMs);
}

// A failed pty is final, as m_error ends run(), while a failed device only sets a new time to try
// again.
void BoardSim::plug(Clock::time_point now) {
    if (m_port >= 0) {
        return;
    }
    m_reopenAt.reset();
    std::string error;
    if (!(m_options.device.empty() ? openPty(error) : openDevice(error))) {
        if (m_options.device.empty()) {
            m_error = error;
        } else {
            // The device may not be back yet; it is tried again until it is.
            m_reopenAt = now + kReopenInterval;
        }
        return;
    }
    // Pick up the schedules from here rather than catch up on the time away.
    m_nextWriteAt = now;
    m_nextStreamAt = now;
    status(announcement());
}

// For a device, m_reopenAt makes run() call plug() after kReopenInterval, and plug() renews it
// until the device opens.
void BoardSim::onHangUp(Clock::time_point now) {
    if (m_options.device.empty()) {
        // Cannot happen while our slave fd is open; bail out rather than spin on it.
        m_error = "the pty hung up";
        return;
    }
    closePort();
    m_reopenAt = now + kReopenInterval;
    status("tolvane-board-sim: " + m_devicePath + " hung up");
}

// Replies and stream items enter the queue whole, so junk lands in front of one and never inside
// it. The junk is counted too, or the enqueued and written totals could not be compared.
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

// Moves a head index instead of erasing sent bytes at every write. Compaction waits until the sent
// part is over 4096 bytes and over half the buffer: 5000 of 9000 is cut off, 5000 of 12000 is not.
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

// Reads one buffer per round, so a flooding host cannot keep the loop from writing and from seeing
// stop requests. End of file and EIO both count as a hang-up.
BoardSim::Io BoardSim::readHost() {
    std::array<char, kReadSize> buffer{};
    const ssize_t count = ::read(m_port, buffer.data(), buffer.size());
    if (count < 0) {
        if (errno == EAGAIN || errno == EINTR) {
            return Io::Ok;
        }
        return errno == EIO ? Io::HungUp : Io::Failed;
    }
    if (count == 0) {
        return Io::HungUp;
    }
    const double now = std::chrono::duration<double>(Clock::now() - m_start).count();
    for (const std::string& reply :
         m_protocol.receive(std::string_view(buffer.data(), static_cast<std::size_t>(count)), now)) {
        enqueue(reply);
    }
    return Io::Ok;
}

// Returns false once stdin has ended or failed. It does a single read and only after poll reported
// stdin ready, because this descriptor is not made non-blocking here.
bool BoardSim::readStdin(Clock::time_point now) {
    std::array<char, 256> buffer{};
    const ssize_t count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (count < 0) {
        return errno == EAGAIN || errno == EINTR;
    }
    if (count == 0) {
        return false;
    }
    // Input nobody asked for is still read and dropped, as the end of stdin only shows by reading
    // up to it.
    if (!m_options.stdinCommands) {
        return true;
    }
    m_stdinLine.append(buffer.data(), static_cast<std::size_t>(count));
    // The command is a view into m_stdinLine, so the line is erased only after runCommand() is
    // done. An unfinished tail waits for the next read.
    for (std::size_t end = m_stdinLine.find('\n'); end != std::string::npos; end = m_stdinLine.find('\n')) {
        runCommand(std::string_view(m_stdinLine).substr(0, end), now);
        m_stdinLine.erase(0, end + 1);
    }
    // A line this long is no command; dropping it keeps a stray stream on stdin from growing memory.
    if (m_stdinLine.size() > kReadSize) {
        m_stdinLine.clear();
    }
    return true;
}

void BoardSim::runCommand(std::string_view line, Clock::time_point now) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!line.empty() && isSpace(line.back())) {
        line.remove_suffix(1);
    }
    while (!line.empty() && isSpace(line.front())) {
        line.remove_prefix(1);
    }
    if (line.empty()) {
        return;
    }
    const std::size_t gap = line.find_first_of(" \t");
    const std::string_view word = line.substr(0, gap);
    std::string_view argument = gap == std::string_view::npos ? std::string_view() : line.substr(gap);
    while (!argument.empty() && isSpace(argument.front())) {
        argument.remove_prefix(1);
    }
    if (word == "plug" && argument.empty()) {
        plug(now);
        return;
    }
    if (word == "unplug" && argument.empty()) {
        unplug(now, replugAfter());
        return;
    }
    unsigned ms = 0;
    const auto* end = argument.data() + argument.size();
    // The number must reach the end of the argument, so 5x is refused. One too large for unsigned
    // does reach the end but leaves ms at 0, which the next test refuses.
    if (word == "unplug" && std::from_chars(argument.data(), end, ms).ptr == end && ms > 0 &&
        ms <= kMaxReplugAfterMs) {
        unplug(now, std::chrono::milliseconds(ms));
        return;
    }
    status("tolvane-board-sim: unknown command '" + std::string(line) + "' (unplug [MS] or plug)");
}

// Tops the queue up to the low-water mark, which the last item may overshoot, so a reply never
// queues behind an unbounded backlog. Once the end mark is set, no more frames are made.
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
            // Counts from the scheduled time, not from now, so late wake-ups do not lower the
            // rate: at 100 frames/s a frame due at 20 ms but made at 23 ms is still followed by
            // one due at 30 ms.
            m_nextStreamAt = (now - m_nextStreamAt > kMaxStreamLag ? now : m_nextStreamAt) + m_streamPeriod;
        }
        item.clear();
        m_stream->appendNext(item);
        enqueue(item);
        // The mark is a byte position in the output, so replies queued behind the last frame do
        // not delay the announcement.
        if (m_options.streamCount != 0 && m_stream->produced() >= m_options.streamCount) {
            m_streamEndMark = m_enqueuedTotal;
            break;
        }
    }
}

// Under soak about one chunk in four is drawn from 1..4096 bytes, which can join many short
// frames, and the others from 1..16, which cut them up.
std::size_t BoardSim::nextChunkSize() {
    if (m_options.soakPercent > 0 && m_random.chance(25)) {
        return static_cast<std::size_t>(m_random.between(1, static_cast<int>(kMaxSoakChunk)));
    }
    return static_cast<std::size_t>(m_random.between(1, static_cast<int>(kMaxChunk)));
}

// Writes until the queue is empty, the port takes no more or the next write lies in the future.
// The time is fixed for the whole call, so a pause ends the loop and run() does the waiting.
BoardSim::Io BoardSim::writeOutput(Clock::time_point now) {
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
            // Ten bits go to a byte: 115200 baud is 11520 bytes/s, or 57 bytes in 5 ms. Below 2000
            // baud the division gives 0, so one byte is the least.
            const auto sliceBytes = static_cast<std::size_t>(m_options.baud / 10 * kBaudSlice.count() / 1000);
            size = std::min(size, std::max<std::size_t>(sliceBytes, 1));
        }
        const ssize_t written = ::write(m_port, m_out.data() + m_outHead, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN) {
                return errno == EIO ? Io::HungUp : Io::Failed;
            }
            m_waitWritable = true;
            m_nextWriteAt = now + kBlockedRetry;
            return Io::Ok;
        }
        const auto count = static_cast<std::size_t>(written);
        consume(count);
        if (m_options.baud > 0) {
            // 57 bytes at 115200 baud are 570 bits, about 4.95 ms.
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
        // A short write means the port is full, so wait for POLLOUT instead of trying a write that
        // would be refused.
        if (count < size) {
            m_waitWritable = true;
            return Io::Ok;
        }
    }
    return Io::Ok;
}

// Carries out requests in the order they came. A stop byte has no branch, as its work is done once
// ppoll() returns and run() checks the flag.
void BoardSim::handleWakeups(Clock::time_point now) {
    std::array<char, 64> codes{};
    ssize_t count = 0;
    while ((count = ::read(m_wakeRead, codes.data(), codes.size())) > 0) {
        for (const char code : std::string_view(codes.data(), static_cast<std::size_t>(count))) {
            if (code == kWakeUnplug) {
                unplug(now, replugAfter());
            } else if (code == kWakePlug) {
                plug(now);
            }
            if (!m_error.empty()) {
                return;
            }
        }
    }
}

int BoardSim::run() {
    if (m_port < 0) {
        return 1;
    }
    m_start = Clock::now();
    m_nextStreamAt = m_start;
    m_nextWriteAt = m_start;
    m_watchStdin = m_options.exitOnStdinEof || m_options.stdinCommands;

    // Tells whether the run must end. A device that hung up is dealt with and the run goes on; a
    // pty hang-up or another failure sets m_error. errno must still be that of the failed call.
    const auto ioFailed = [&](Io result, Clock::time_point now, const char* what) {
        if (result == Io::HungUp) {
            onHangUp(now);
        } else if (result == Io::Failed) {
            m_error = errnoText(what);
        }
        return !m_error.empty();
    };

    for (;;) {
        const auto now = Clock::now();
        if (m_port < 0 && m_reopenAt && now >= *m_reopenAt) {
            plug(now);
            if (!m_error.empty()) {
                return 1;
            }
        }
        if (m_port >= 0) {
            fillStream(now);
            if (ioFailed(writeOutput(now), now, "write")) {
                return 1;
            }
        }
        // Checked while unplugged as well, because closePort() counts lost bytes as written.
        if (m_streamEndMark && !m_streamAnnounced && m_writtenTotal >= *m_streamEndMark) {
            m_streamAnnounced = true;
            status("tolvane-board-sim: streamed " + std::to_string(m_stream->produced()) + " frames");
        }

        std::optional<Clock::time_point> wakeAt;
        const auto wakeNoLaterThan = [&](Clock::time_point at) {
            wakeAt = wakeAt ? std::min(*wakeAt, at) : at;
        };
        short portEvents = 0;
        if (m_port >= 0) {
            // Above this mark commands stay unread in the tty, so a host that sends without
            // reading cannot grow the queue without limit.
            if (pending() < kReadHighWater) {
                portEvents |= POLLIN;
            }
            if (pending() > 0) {
                // POLLOUT is asked for only after a refused or short write and once the back-off
                // is over; otherwise a writable port would end every sleep at once.
                if (m_nextWriteAt > now) {
                    wakeNoLaterThan(m_nextWriteAt);
                } else if (m_waitWritable) {
                    portEvents |= POLLOUT;
                }
            }
            // Writes drained the queue below the refill mark, so the stream has room for more frames.
            if (m_stream && !m_streamEndMark && pending() < kStreamLowWater) {
                wakeNoLaterThan(m_streamPeriod == Clock::duration::zero() ? now : m_nextStreamAt);
            }
        } else if (m_reopenAt) {
            wakeNoLaterThan(*m_reopenAt);
        }

        // poll skips negative descriptors, so an unplugged port or an unwatched stdin needs no
        // case of its own.
        std::array<pollfd, 3> fds{{{m_wakeRead, POLLIN, 0}, {m_port, portEvents, 0}, {-1, 0, 0}}};
        if (m_watchStdin) {
            fds[2] = {STDIN_FILENO, POLLIN, 0};
        }
        timespec timeout{};
        timespec* timeoutPtr = nullptr;
        if (wakeAt) {
            // A time already past becomes zero, since ppoll() rejects a negative timeout.
            const auto wait = std::max(Clock::duration::zero(), *wakeAt - now);
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
            timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            timeoutPtr = &timeout;
        }
        if (::ppoll(fds.data(), fds.size(), timeoutPtr, nullptr) < 0) {
            // A byte that a signal handler sent through wake() is still in the pipe and ends the
            // next ppoll() at once.
            if (errno == EINTR) {
                continue;
            }
            m_error = errnoText("poll");
            return 1;
        }
        if (m_stopRequested.load()) {
            return 0;
        }
        const auto after = Clock::now();
        // The port first: requests below may close it and open another on the same fd number.
        const short portRevents = fds[1].revents;
        if ((portRevents & POLLOUT) != 0) {
            m_waitWritable = false;
        }
        if ((portRevents & POLLIN) != 0 && ioFailed(readHost(), after, "read")) {
            return 1;
        }
        // readHost() may just have closed the port on the same hang-up; the m_port test keeps it
        // from being handled twice.
        if (m_port >= 0 && (portRevents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            // A hung-up tty may report POLLIN too, but a read then finds nothing; never spin on it.
            if (ioFailed(Io::HungUp, after, "poll")) {
                return 1;
            }
        }
        if (fds[0].revents != 0) {
            handleWakeups(after);
            if (!m_error.empty()) {
                return 1;
            }
        }
        if (fds[2].revents != 0 && !readStdin(after)) {
            if (m_options.exitOnStdinEof) {
                return 0;
            }
            // Ended input stays ready for ever, so polling it further would spin the loop.
            m_watchStdin = false;
        }
        if (!m_error.empty()) {
            return 1;
        }
    }
}

}  // namespace tolvane::boardsim
