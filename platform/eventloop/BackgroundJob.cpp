#include "platform/eventloop/BackgroundJob.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/eventloop/Exception.h"

// The thread says it has finished with a byte into a pipe that both sides hold: whoever lets go last
// closes it, so a job given up leaves nothing dangling for a thread still stuck in its work.
struct BackgroundJob::Finish {
    int pipe[2] = {-1, -1};
    ~Finish() {
        for (const int fd : pipe)
            if (fd >= 0) ::close(fd);
    }
};

struct BackgroundJob::Run {
    std::function<void()> work;
    std::shared_ptr<Finish> finish;
};

namespace {
// The lanes with a thread at work, and the runs waiting for each: a run given up leaves its queue, so a
// queue holds no more than the jobs alive.
struct Lane {
    std::deque<std::shared_ptr<void>> waiting;
};
std::mutex& LanesMutex() {
    static std::mutex mutex;
    return mutex;
}
std::map<std::string, Lane>& Lanes() {
    static auto* lanes = new std::map<std::string, Lane>;  // threads may still use it at exit
    return *lanes;
}
}  // namespace

BackgroundJob::BackgroundJob() : m_notifier(std::make_unique<QSocketNotifier>(QSocketNotifier::Read)) {
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { Finished(); });
}

BackgroundJob::~BackgroundJob() {
    Abandon();
}

void BackgroundJob::Abandon() noexcept {
    m_notifier->setEnabled(false);
    m_done = nullptr;
    m_finish.reset();
    if (m_run && !m_lane.empty()) {
        const std::lock_guard<std::mutex> lock(LanesMutex());
        const auto lane = Lanes().find(m_lane);
        if (lane != Lanes().end()) {
            auto& waiting = lane->second.waiting;
            waiting.erase(std::remove(waiting.begin(), waiting.end(), m_run), waiting.end());
        }
    }
    m_run.reset();
}

bool BackgroundJob::Waiting() const {
    if (!m_run || m_lane.empty()) return false;
    const std::lock_guard<std::mutex> lock(LanesMutex());
    const auto lane = Lanes().find(m_lane);
    if (lane == Lanes().end()) return false;
    const auto& waiting = lane->second.waiting;
    return std::find(waiting.begin(), waiting.end(), m_run) != waiting.end();
}

void BackgroundJob::Work(const std::string& lane, std::shared_ptr<Run> run) {
    for (;;) {
        run->work();
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(run->finish->pipe[1], &byte, 1);
        run.reset();
        if (lane.empty()) return;
        const std::lock_guard<std::mutex> lock(LanesMutex());
        auto& waiting = Lanes()[lane].waiting;
        if (waiting.empty()) {
            Lanes().erase(lane);
            return;
        }
        run = std::static_pointer_cast<Run>(waiting.front());
        waiting.pop_front();
    }
}

void BackgroundJob::Start(std::function<void()> work, std::function<void()> done, const std::string& lane) {
    Abandon();
    auto finish = std::make_shared<Finish>();
    if (::pipe2(finish->pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Exception(std::string("cannot start a background job: ") + std::strerror(errno));
    auto run = std::make_shared<Run>(Run{std::move(work), finish});
    bool queued = false;
    if (!lane.empty()) {
        const std::lock_guard<std::mutex> lock(LanesMutex());
        const auto [busy, fresh] = Lanes().try_emplace(lane);
        if (!fresh) {
            busy->second.waiting.push_back(run);
            queued = true;
        }
    }
    if (!queued) {
        try {
            std::thread([lane, run] { Work(lane, run); }).detach();
        } catch (const std::system_error& error) {
            if (!lane.empty()) {
                const std::lock_guard<std::mutex> lock(LanesMutex());
                Lanes().erase(lane);
            }
            throw Exception(std::string("cannot start a background job: ") + error.what());
        }
    }
    m_run = std::move(run);
    m_lane = lane;
    m_finish = std::move(finish);
    m_done = std::move(done);
    m_notifier->setSocket(m_finish->pipe[0]);
    m_notifier->setEnabled(true);
}

void BackgroundJob::Finished() {
    m_notifier->setEnabled(false);
    m_finish.reset();
    m_run.reset();
    // Last: `done` may start the next job on this one.
    const std::function<void()> done = std::move(m_done);
    m_done = nullptr;
    if (done) done();
}
