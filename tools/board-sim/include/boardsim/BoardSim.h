#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "boardsim/BoardProtocol.h"
#include "boardsim/BoardSimOptions.h"
#include "boardsim/SimRandom.h"
#include "boardsim/StreamGenerator.h"

namespace tolvane::boardsim {

// Runs a simulated board on the master side of a pseudo-terminal, or on an existing serial device.
// Usable in-process: open(), then run() on a thread and the request functions from anywhere (also
// from a signal handler).
class BoardSim {
public:
    using StatusSink = std::function<void(const std::string& line)>;
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t kReadHighWater = 16384;
    static constexpr std::size_t kStreamLowWater = 4096;
    static constexpr std::chrono::milliseconds kReopenInterval{150};

    explicit BoardSim(BoardSimOptions options);
    ~BoardSim();
    BoardSim(const BoardSim&) = delete;
    BoardSim& operator=(const BoardSim&) = delete;

    // Creates the raw-mode pty and, unless disabled, the port link; or opens the device raw.
    bool open(std::string& error);
    // Event loop; returns 0 after requestStop() or stdin EOF, 1 on a fatal error (see error()).
    int run();
    // Async-signal-safe and thread-safe. Sticky: a request made before run() ends it at once.
    void requestStop() noexcept;
    // Async-signal-safe and thread-safe; carried out in order by run().
    void requestUnplug() noexcept { wake(kWakeUnplug); }
    void requestPlug() noexcept { wake(kWakePlug); }

    const std::string& devicePath() const { return m_devicePath; }
    const std::string& linkPath() const { return m_linkPath; }
    bool isPlugged() const { return m_port >= 0; }
    const std::string& error() const { return m_error; }
    // "tolvane-board-sim: COM1 -> /dev/pts/4", or "tolvane-board-sim: serving /dev/ttyGS0"
    std::string announcement() const;
    // Receives later status lines such as "tolvane-board-sim: streamed 10000 frames".
    void setStatusSink(StatusSink sink) { m_statusSink = std::move(sink); }

private:
    enum class Io { Ok, HungUp, Failed };

    static constexpr char kWakeStop = 's';
    static constexpr char kWakeUnplug = 'u';
    static constexpr char kWakePlug = 'p';

    void wake(char code) noexcept;
    std::size_t pending() const { return m_out.size() - m_outHead; }
    void enqueue(const std::string& frame);
    void consume(std::size_t count);
    Io readHost();
    bool readStdin(Clock::time_point now);
    void runCommand(std::string_view line, Clock::time_point now);
    void handleWakeups(Clock::time_point now);
    void fillStream(Clock::time_point now);
    Io writeOutput(Clock::time_point now);
    std::size_t nextChunkSize();
    bool openPty(std::string& error);
    bool openDevice(std::string& error);
    void closePort();
    void unplug(Clock::time_point now, std::optional<Clock::duration> replugAfter);
    // On failure sets m_error, except for a device, which is then retried.
    void plug(Clock::time_point now);
    void onHangUp(Clock::time_point now);
    std::optional<Clock::duration> replugAfter() const;
    void status(const std::string& line) const;
    std::string portLabel() const;
    void closeAll();

    BoardSimOptions m_options;
    BoardProtocol m_protocol;
    SimRandom m_random;
    std::optional<StreamGenerator> m_stream;
    StatusSink m_statusSink;

    // The fd the board talks on: a pty master or the device; -1 while unplugged or hung up.
    int m_port = -1;
    int m_slave = -1;
    int m_wakeRead = -1;
    std::atomic<int> m_wakeWrite{-1};
    std::atomic<bool> m_stopRequested{false};
    std::string m_devicePath;
    std::string m_linkPath;
    // The name held for this process (PortDirectory::claimName), kept while unplugged.
    int m_nameLock = -1;
    std::string m_nameDir;
    std::string m_error;
    std::string m_stdinLine;
    // Set while unplugged on request with a time to come back, or while a hung-up device is retried.
    std::optional<Clock::time_point> m_reopenAt;

    std::string m_out;
    std::size_t m_outHead = 0;
    std::uint64_t m_enqueuedTotal = 0;
    std::uint64_t m_writtenTotal = 0;
    std::optional<std::uint64_t> m_streamEndMark;
    bool m_streamAnnounced = false;

    Clock::time_point m_start{};
    Clock::time_point m_nextWriteAt{};
    Clock::time_point m_nextStreamAt{};
    Clock::duration m_streamPeriod{};
    std::size_t m_chunkLeft = 0;
    bool m_waitWritable = false;
    bool m_watchStdin = false;
};

}  // namespace tolvane::boardsim
