#include "platform/eventloop/BackgroundJob.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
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
}

void BackgroundJob::Start(std::function<void()> work, std::function<void()> done) {
    Abandon();
    auto finish = std::make_shared<Finish>();
    if (::pipe2(finish->pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Exception(std::string("cannot start a background job: ") + std::strerror(errno));
    try {
        std::thread([finish, work = std::move(work)] {
            work();
            const char byte = 1;
            [[maybe_unused]] const ssize_t ignored = ::write(finish->pipe[1], &byte, 1);
        }).detach();
    } catch (const std::system_error& error) {
        throw Exception(std::string("cannot start a background job: ") + error.what());
    }
    m_finish = std::move(finish);
    m_done = std::move(done);
    m_notifier->setSocket(m_finish->pipe[0]);
    m_notifier->setEnabled(true);
}

void BackgroundJob::Finished() {
    m_notifier->setEnabled(false);
    m_finish.reset();
    // Last: `done` may start the next job on this one.
    const std::function<void()> done = std::move(m_done);
    m_done = nullptr;
    if (done) done();
}
