#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "boardsim/BoardProtocol.h"
#include "boardsim/BoardSimOptions.h"
#include "boardsim/SimRandom.h"
#include "boardsim/StreamGenerator.h"

namespace tolvane::boardsim {

// Runs a simulated board on the master side of a pseudo-terminal. Usable in-process: open(),
// then run() on a thread and requestStop() from anywhere (also from a signal handler).
class BoardSim {
public:
    using StatusSink = std::function<void(const std::string& line)>;
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t kReadHighWater = 16384;
    static constexpr std::size_t kStreamLowWater = 4096;

    explicit BoardSim(BoardSimOptions options);
    ~BoardSim();
    BoardSim(const BoardSim&) = delete;
    BoardSim& operator=(const BoardSim&) = delete;

    // Creates the raw-mode pty and, unless disabled, the port link.
    bool open(std::string& error);
    // Event loop; returns 0 after requestStop() or stdin EOF, 1 on a fatal I/O error.
    int run();
    // Async-signal-safe and thread-safe. Sticky: a request made before run() ends it at once.
    void requestStop() noexcept;

    const std::string& devicePath() const { return m_devicePath; }
    const std::string& linkPath() const { return m_linkPath; }
    // "tolvane-board-sim: COM1 -> /dev/pts/4"
    std::string announcement() const;
    // Receives later status lines such as "tolvane-board-sim: streamed 10000 frames".
    void setStatusSink(StatusSink sink) { m_statusSink = std::move(sink); }

private:
    std::size_t pending() const { return m_out.size() - m_outHead; }
    void enqueue(const std::string& frame);
    void consume(std::size_t count);
    bool readHost();
    bool drainStdin();
    void fillStream(Clock::time_point now);
    bool writeOutput(Clock::time_point now);
    std::size_t nextChunkSize();
    void closeAll();

    BoardSimOptions m_options;
    BoardProtocol m_protocol;
    SimRandom m_random;
    std::optional<StreamGenerator> m_stream;
    StatusSink m_statusSink;

    int m_master = -1;
    int m_slave = -1;
    int m_wakeRead = -1;
    std::atomic<int> m_wakeWrite{-1};
    std::string m_devicePath;
    std::string m_linkPath;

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
