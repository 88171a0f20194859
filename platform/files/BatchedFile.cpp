#include "platform/files/BatchedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/Files.h"

namespace {
constexpr size_t kBatchBytes = 64 * 1024;
constexpr int kFlushIntervalMs = 500;

// Devices and pipes cannot be synced; that is no loss of data.
bool Synced(int fd) {
    return ::fdatasync(fd) == 0 || errno == EINVAL || errno == EROFS;
}
}  // namespace

BatchedFile::BatchedFile(const std::string& path, Mode mode) : m_path(path) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (mode == Mode::CreateNew) flags |= O_EXCL;
    if (mode == Mode::Append) flags |= O_APPEND;
    if (mode == Mode::Replace) flags |= O_TRUNC;
    do m_fd = ::open(path.c_str(), flags, 0666);
    while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) throw Files::Error(path, errno);
    struct stat status {};
    m_startedEmpty = ::fstat(m_fd, &status) == 0 && status.st_size == 0;
    m_queued.reserve(2 * kBatchBytes);
    m_flushTimer.setInterval(kFlushIntervalMs);
    QObject::connect(&m_flushTimer, &QTimer::timeout, [this] {
        if (!WriteQueued()) return Fail(errno);
        if (const int error = m_syncError.load()) return Fail(error);
        {
            const std::lock_guard lock(m_syncMutex);
            m_syncWanted = true;
        }
        m_syncWake.notify_one();
    });
    m_flushTimer.start();
    m_syncThread = std::thread([this] { SyncLoop(); });
}

void BatchedFile::SyncLoop() {
    std::unique_lock lock(m_syncMutex);
    for (;;) {
        m_syncWake.wait(lock, [this] { return m_syncWanted || m_syncStop; });
        if (m_syncStop) return;
        m_syncWanted = false;
        lock.unlock();
        if (!Synced(m_fd)) m_syncError = errno;
        // What is on the disk need not stay in memory as well: a long recording at a fast line's pace
        // would otherwise fill the page cache, and every later write would wait for room to be found.
        else
            ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_DONTNEED);
        lock.lock();
    }
}

// Before the descriptor is closed: the thread must not sync a closed or reused one.
void BatchedFile::StopSyncing() {
    if (!m_syncThread.joinable()) return;
    {
        const std::lock_guard lock(m_syncMutex);
        m_syncStop = true;
    }
    m_syncWake.notify_one();
    m_syncThread.join();
}

BatchedFile::~BatchedFile() {
    try {
        Close();
    } catch (const EInOutError&) {
    }
}

void BatchedFile::Write(std::string_view bytes) {
    if (m_fd < 0) return;
    m_queued += bytes;
    if (m_queued.size() < kBatchBytes) return;
    if (!WriteQueued()) {
        // Reported from the event loop; the timer goes with this object, and so does the report.
        const int error = errno;
        StopSyncing();
        ::close(m_fd);
        m_fd = -1;
        m_queued.clear();
        m_flushTimer.stop();
        QTimer::singleShot(0, &m_flushTimer, [this, error] { Fail(error); });
    }
}

void BatchedFile::Close() {
    if (m_fd < 0) return;
    m_flushTimer.stop();
    StopSyncing();
    const bool written = WriteQueued() && Synced(m_fd);
    const int error = errno;
    const bool closed = ::close(m_fd) == 0 || errno == EINTR;
    m_fd = -1;
    m_queued.clear();
    if (!written || !closed) throw Files::Error(m_path, written ? errno : error);
}

bool BatchedFile::WriteQueued() {
    size_t done = 0;
    while (done < m_queued.size()) {
        const ssize_t n = ::write(m_fd, m_queued.data() + done, m_queued.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            m_queued.erase(0, done);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    m_queued.clear();
    return true;
}

void BatchedFile::Fail(int osError) {
    StopSyncing();
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_queued.clear();
    m_flushTimer.stop();
    // The handler may end this object, its own copy included.
    const auto handler = OnError;
    if (handler) handler(Files::Error(m_path, osError));
}
