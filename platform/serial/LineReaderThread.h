#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

// Drains a fast line on a thread of its own, so that the kernel's buffer keeps emptying while the GUI
// thread frames what came before: read on the GUI thread alone, the line filled up during every framing
// and held the board up. Whole buffers go to the GUI thread in the order read; an event descriptor is
// readable while one waits or once the reader has ended, for the GUI thread's event loop to watch.
//
// Bounded: past kMaxQueued bytes waiting the thread stops reading until the GUI thread takes some, so the
// line backs up as it would without the thread. Every buffer in line but the last is full, so the
// buffers' memory stays within the bound too, whatever the line's rhythm. It retires of its own accord once
// the line slows below kRetireBytesPerWindow per kWindowMs (steady slow lines are read on the GUI thread,
// paced, with fewer wake-ups), and ends at a hang-up or a read error, which the GUI thread learns after the
// bytes before it.
class LineReaderThread {
public:
    static constexpr size_t kBufferSize = 64 * 1024;
    static constexpr size_t kMaxQueued = 64 * kBufferSize;
    static constexpr int kWindowMs = 100;
    static constexpr uint64_t kRetireBytesPerWindow = 512 * 1024;

    enum class State { Reading, Retired, HungUp, Failed };

    LineReaderThread();
    ~LineReaderThread();
    LineReaderThread(const LineReaderThread&) = delete;
    LineReaderThread& operator=(const LineReaderThread&) = delete;

    // Starts reading `fd`, which the caller keeps open until Stop. Raises nothing: without a thread or
    // descriptors it stays stopped and Running() says so.
    void Start(int fd);
    // Ends and joins the thread; what it had read and not handed over is dropped with it, so the caller
    // takes everything first (Take until empty) unless the line is being given up.
    void Stop() noexcept;
    bool Running() const { return m_thread.joinable(); }
    // For the GUI thread's notifier.
    int EventFd() const { return m_event; }

    // Bytes waiting for the GUI thread.
    size_t Waiting() const;
    // What waits and the reader's state, seen at one moment. The reader hands its last buffer over before
    // it ends, so a state other than Reading with nothing waiting means every byte it read was taken;
    // two separate looks could see the end and miss that buffer.
    struct Look {
        size_t waiting = 0;
        State state = State::Reading;
    };
    Look Now() const;
    // The error number of a Failed reader.
    int Error() const;
    // The memory of every buffer the reader holds or has handed over and not freed.
    size_t BufferMemory() const;
    // The oldest waiting buffer, at most `limit` bytes of it (the rest stays first in line); empty if none.
    // Valid, and the caller's to change in place, until the next Take or Stop.
    std::span<char> Take(size_t limit = kBufferSize);

private:
    struct Buffer {
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
        size_t taken = 0;
    };

    void Run();
    Buffer FreshBuffer();
    // Hands what the filling buffer holds over, topping up the last buffer in line; what does not fit
    // there stays in `filling` unless `whole`, when it is queued too. A queued buffer is replaced by a
    // fresh one.
    void Publish(Buffer& filling, bool whole);
    void Finish(State state, int error);
    void SignalLocked();
    void WakeReader() noexcept;

    int m_fd = -1;
    // Readable (counter > 0) while a buffer waits or the reader has ended.
    int m_event = -1;
    // Ends the reader's wait: Stop, or room made under the bound.
    int m_wake = -1;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::deque<Buffer> m_queue;
    std::vector<std::unique_ptr<char[]>> m_spare;
    size_t m_queued = 0;
    size_t m_buffers = 0;
    bool m_signalled = false;
    bool m_stop = false;
    bool m_full = false;
    State m_state = State::Reading;
    int m_error = 0;
    // The buffer last taken, kept until the next Take.
    Buffer m_handed;
};
