#include "platform/files/BatchedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/files/Files.h"
#include "platform/files/FreeSpaceReserve.h"

namespace {
constexpr size_t kBatchBytes = 64 * 1024;
constexpr int kFlushIntervalMs = 500;

// File systems that cannot sync lose nothing by it.
bool Synced(int fd) {
    return ::fdatasync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

std::string Mebibytes(uint64_t bytes) {
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
}
}  // namespace

BatchedFile::BatchedFile(const std::string& path, Mode mode, FreeSpace freeSpace)
    : m_path(path), m_keepReserve(freeSpace == FreeSpace::KeepReserve) {
    int error = 0;
    struct stat status {};
    // Looked at before it is opened: opening a device may act on it (a serial line's modem lines).
    if (mode != Mode::CreateNew && ::stat(path.c_str(), &status) == 0)
        if (const std::string problem = Files::KindProblem(status.st_mode, error); !problem.empty())
            throw Files::Error(path, error, problem);
    // Not blocking, for what may have become a FIFO since: its open would wait for a reader.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (mode == Mode::CreateNew) flags |= O_EXCL;
    if (mode == Mode::Append) flags |= O_APPEND;
    do m_fd = ::open(path.c_str(), flags, 0666);
    while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) throw Files::Error(path, errno);
    const auto refuse = [this, mode](const EInOutError& reason) {
        ::close(m_fd);
        m_fd = -1;
        if (mode == Mode::CreateNew) ::unlink(m_path.c_str());
        return reason;
    };
    if (::fstat(m_fd, &status) != 0) throw refuse(Files::Error(path, errno));
    if (const std::string problem = Files::KindProblem(status.st_mode, error); !problem.empty())
        throw refuse(Files::Error(path, error, problem));
    // Before a file to replace is emptied, so that a refusal leaves it as it was.
    if (m_keepReserve && !ReserveKept()) throw refuse(*m_failure);
    if (mode == Mode::Replace && status.st_size > 0) {
        if (::ftruncate(m_fd, 0) != 0) throw refuse(Files::Error(path, errno));
        status.st_size = 0;
    }
    m_writtenBytes = static_cast<uint64_t>(status.st_size);
    m_startedEmpty = status.st_size == 0;
    m_queued.reserve(2 * kBatchBytes);
    m_flushTimer.setInterval(kFlushIntervalMs);
    QObject::connect(&m_flushTimer, &QTimer::timeout, [this] {
        if (!WriteQueued() || !FileStillKept()) return Fail();
        if (const int syncError = m_syncError.load()) {
            m_failure = Files::Error(m_path, syncError);
            return Fail();
        }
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
    m_recordEnds.push_back(m_queued.size());
    if (m_queued.size() < kBatchBytes) return;
    if (WriteQueued() && (!m_keepReserve || m_bytesBeforeLook > 0 || ReserveKept())) return;
    // Reported from the event loop; the timer goes with this object, and so does the report.
    CloseAfterFailure();
    QTimer::singleShot(0, &m_flushTimer, [this] { Fail(); });
}

void BatchedFile::Close() {
    if (m_fd < 0) return;
    m_flushTimer.stop();
    StopSyncing();
    bool written = WriteQueued();
    if (written && !Synced(m_fd)) {
        m_failure = Files::Error(m_path, errno);
        written = false;
    }
    // The reserve is not looked at: what was recorded is all on the disk.
    if (written && NameGone()) written = false;
    const bool closed = ::close(m_fd) == 0 || errno == EINTR;
    const int closeError = errno;
    m_fd = -1;
    m_queued.clear();
    m_recordEnds.clear();
    if (!written) throw EInOutError(*m_failure);
    if (!closed) throw Files::Error(m_path, closeError);
}

bool BatchedFile::WriteQueued() {
    size_t done = 0;
    while (done < m_queued.size()) {
        const ssize_t n = ::write(m_fd, m_queued.data() + done, m_queued.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n == 0 ? ENOSPC : errno;
            // A record cut short would be read as a whole one: the file ends with the last whole record.
            const auto after = std::upper_bound(m_recordEnds.begin(), m_recordEnds.end(), done);
            const size_t whole = after == m_recordEnds.begin() ? 0 : *(after - 1);
            if (whole != done) (void)::ftruncate(m_fd, static_cast<off_t>(m_writtenBytes + whole));
            m_failure = Files::Error(m_path, error);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    m_writtenBytes += done;
    m_bytesBeforeLook = done < m_bytesBeforeLook ? m_bytesBeforeLook - done : 0;
    m_queued.clear();
    m_recordEnds.clear();
    return true;
}

bool BatchedFile::NameGone() {
    struct stat status {};
    if (::fstat(m_fd, &status) != 0 || status.st_nlink != 0) return false;
    m_failure =
        Files::Error(m_path, ENOENT, "the file was removed, or its folder was, and the rows in it are lost");
    return true;
}

bool BatchedFile::FileStillKept() {
    return !NameGone() && (!m_keepReserve || ReserveKept());
}

bool BatchedFile::ReserveKept() {
    struct statvfs fs {};
    // A file system that cannot tell, or counts no blocks (some FUSE ones), has no reserve to keep.
    if (::fstatvfs(m_fd, &fs) != 0 || fs.f_blocks == 0) {
        m_bytesBeforeLook = kBatchBytes;
        return true;
    }
    const uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    const uint64_t total = static_cast<uint64_t>(fs.f_blocks) * unit;
    const uint64_t free = static_cast<uint64_t>(fs.f_bavail) * unit;
    if (FreeSpaceReserve::Below(free, total)) {
        m_failure = Files::Error(m_path, ENOSPC,
                                 "only " + Mebibytes(free) + " are free on its disk, and " +
                                     Mebibytes(FreeSpaceReserve::For(total)) + " are kept free");
        return false;
    }
    m_bytesBeforeLook = FreeSpaceReserve::BytesBeforeNextLook(free, total);
    return true;
}

void BatchedFile::CloseAfterFailure() {
    StopSyncing();
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_queued.clear();
    m_recordEnds.clear();
    m_flushTimer.stop();
}

void BatchedFile::Fail() {
    CloseAfterFailure();
    // The handler may end this object, its own copy included.
    const auto handler = OnError;
    const EInOutError error = *m_failure;
    if (handler) handler(error);
}
