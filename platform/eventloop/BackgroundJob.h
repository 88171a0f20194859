#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

// Work that may block for long (a name server, a file that turns out to be a FIFO or on a dead mount) run
// on a thread of its own, its end taken on the GUI thread from the event loop. Giving a job up, or
// destroying it, drops its end whenever the thread finishes; nothing ever waits for the thread.
class BackgroundJob {
public:
    BackgroundJob();
    ~BackgroundJob();
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    // `work` runs on the thread, then `done` on the GUI thread unless given up first. What `work` finds
    // goes to `done` through state both hold by shared_ptr. A job still running is given up first.
    // Raises Exception when no thread can be started.
    void Start(std::function<void()> work, std::function<void()> done);
    void Abandon() noexcept;
    bool Running() const { return static_cast<bool>(m_done); }

private:
    struct Finish;
    void Finished();

    std::shared_ptr<Finish> m_finish;
    // Kept for the job's life and pointed at each run's pipe, so it is never destroyed from inside its
    // own signal.
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void()> m_done;
};
