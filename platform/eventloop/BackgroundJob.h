#pragma once

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

// Work that may block for long (a name server, a file that turns out to be a FIFO or on a dead mount) run
// on a thread of its own, its end taken on the GUI thread from the event loop. Giving a job up, or
// destroying it, drops its end whenever the thread finishes; nothing ever waits for the thread.
//
// Jobs of one lane (a port's address) run one at a time, on one thread: a job started while an earlier
// one of its lane is still at work, even one given up, waits for it and then runs on that same thread.
// So work that hangs holds one thread per lane, however often it is tried again.
class BackgroundJob {
public:
    BackgroundJob();
    ~BackgroundJob();
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    // `work` runs on the thread, then `done` on the GUI thread unless given up first. What `work` finds
    // goes to `done` through state both hold by shared_ptr. A job still running is given up first. An
    // empty `lane` is a lane of the job's own. Raises Exception when no thread can be started.
    void Start(std::function<void()> work, std::function<void()> done, const std::string& lane = {});
    // Given up while it waits for its lane, its work never runs.
    void Abandon() noexcept;
    bool Running() const { return static_cast<bool>(m_done); }
    // Running, but still waiting for an earlier job of its lane.
    bool Waiting() const;

private:
    struct Finish;
    struct Run;
    static void Work(const std::string& lane, std::shared_ptr<Run> run);
    void Finished();

    std::shared_ptr<Finish> m_finish;
    std::shared_ptr<Run> m_run;
    std::string m_lane;
    // Kept for the job's life and pointed at each run's pipe, so it is never destroyed from inside its
    // own signal.
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void()> m_done;
};
