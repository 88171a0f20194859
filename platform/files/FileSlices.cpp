/*
 * Keeps one descriptor open on a regular file, so each Read carries on where the last one stopped.
 */
#include "platform/files/FileSlices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/Files.h"

FileSlices::FileSlices(const std::string& path) : m_path(path) {
    // Not blocking: a FIFO without a writer would wait here, before the check below could refuse
    // it.
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0) throw Files::ReadError(path, errno);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(m_fd);
        throw Files::ReadError(path, error);
    }
    m_size = static_cast<uint64_t>(st.st_size);
}

FileSlices::~FileSlices() {
    if (m_fd >= 0) ::close(m_fd);
}

std::string FileSlices::Read(size_t most) {
    std::string bytes(most, '\0');
    ssize_t n;
    do n = ::read(m_fd, bytes.data(), most);
    while (n < 0 && errno == EINTR);
    if (n < 0) throw Files::ReadError(m_path, errno);
    // With 10 bytes left and `most` at 64 this keeps 10; the next call returns an empty string.
    bytes.resize(static_cast<size_t>(n));
    m_done += static_cast<uint64_t>(n);
    return bytes;
}
