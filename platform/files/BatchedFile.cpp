#include "platform/files/BatchedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/Files.h"

namespace {
constexpr int kFlushIntervalMs = 500;

// Devices and pipes cannot be synced; that is no loss of data.
bool Synced(int fd) {
    return ::fdatasync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

// 0, or the error that stopped it.
int WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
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
        Hand();
        if (const int error = m_writeError.load()) return Fail(error);
        if (const int error = m_syncError.load()) return Fail(error);
        {
            const std::lock_guard lock(m_syncMutex);
            m_syncWanted = true;
        }
        m_syncWake.notify_one();
    });
    m_flushTimer.start();
    m_writeThread = std::thread([this] { WriteLoop(); });
    m_syncThread = std::thread([this] { SyncLoop(); });
}

BatchedFile::~BatchedFile() {
    try {
        Close();
    } catch (const EInOutError&) {
    }
}

void BatchedFile::Hand() {
    if (m_queued.empty()) return;
    if (m_writeError.load()) return m_queued.clear();
    {
        std::unique_lock lock(m_writeMutex);
        // This far behind, the writer holds the GUI thread back, as the disk would a write of its own;
        // memory stays bounded however slow the disk is.
        m_writeRoom.wait(lock, [this] { return m_handed.size() < kMostHandedBytes; });
        // Swapping passes the buffers round with their room, instead of copying into new ones.
        if (m_handed.empty())
            m_handed.swap(m_queued);
        else
            m_handed += m_queued;
    }
    m_queued.clear();
    m_writeWake.notify_one();
}

void BatchedFile::HandBatch() {
    Hand();
    const int error = m_writeError.load();
    if (!error) return;
    // Reported from the event loop, not from inside a Write; the timer goes with this object, and so
    // does the report.
    CloseDescriptor();
    QTimer::singleShot(0, &m_flushTimer, [this, error] { Fail(error); });
}

void BatchedFile::WriteLoop() {
    std::string batch;
    std::unique_lock lock(m_writeMutex);
    for (;;) {
        m_writeWake.wait(lock, [this] { return !m_handed.empty() || m_writeStop; });
        if (m_handed.empty()) return;
        batch.swap(m_handed);
        lock.unlock();
        m_writeRoom.notify_one();
        // After an error nothing more is written: the file ends where the error left it.
        if (!m_writeError.load())
            if (const int error = WriteAll(m_fd, batch)) m_writeError = error;
        batch.clear();
        lock.lock();
    }
}

void BatchedFile::StopWriting() {
    if (!m_writeThread.joinable()) return;
    {
        const std::lock_guard lock(m_writeMutex);
        m_writeStop = true;
    }
    m_writeWake.notify_one();
    m_writeThread.join();
}

void BatchedFile::SyncLoop() {
    std::unique_lock lock(m_syncMutex);
    for (;;) {
        m_syncWake.wait(lock, [this] { return m_syncWanted || m_syncStop; });
        if (m_syncStop) return;
        m_syncWanted = false;
        lock.unlock();
        if (!Synced(m_fd)) m_syncError = errno;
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

void BatchedFile::CloseDescriptor() {
    m_flushTimer.stop();
    StopWriting();
    StopSyncing();
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_queued.clear();
}

void BatchedFile::Close() {
    if (m_fd < 0) return;
    m_flushTimer.stop();
    Hand();
    StopWriting();
    StopSyncing();
    int error = m_writeError.load();
    if (!error && !Synced(m_fd)) error = errno;
    if (::close(m_fd) != 0 && errno != EINTR && !error) error = errno;
    m_fd = -1;
    m_queued.clear();
    if (error) throw Files::Error(m_path, error);
}

void BatchedFile::Fail(int osError) {
    CloseDescriptor();
    // The handler may end this object, its own copy included.
    const auto handler = OnError;
    if (handler) handler(Files::Error(m_path, osError));
}
