/*
 * Reads and writes whole files through POSIX calls, turning each failure into an EInOutError that
 * carries the path and the OS error. Reading checks the opened descriptor before taking any data;
 * writing fills a temporary file and puts it in place only when it is complete and synced.
 */
#include "platform/files/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
// Goes on after short writes and interruptions; false leaves the reason in errno.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}
}  // namespace

EInOutError Files::Error(const std::string& path, int osError) {
    return EInOutError("Cannot write \"" + path + "\": " + std::strerror(osError), osError);
}

std::string Files::ReadAll(const std::string& path, size_t limit) {
    const auto fail = [&path](int error) {
        return EInOutError("Cannot read \"" + path + "\": " + std::strerror(error), error);
    };
    // O_NONBLOCK keeps the open of a fifo from waiting for a writer; the type check below then
    // refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw fail(errno);
    std::string bytes;
    int error = 0;
    struct stat status {};
    // A fifo or a device would give no end, or block.
    if (::fstat(fd, &status) != 0)
        error = errno;
    else if (S_ISDIR(status.st_mode))
        error = EISDIR;
    else if (!S_ISREG(status.st_mode))
        error = EINVAL;
    char chunk[65536];
    while (error == 0) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        // Checked before appending, so the result never exceeds the limit: with a limit of 10, a
        // file of 10 bytes is returned and one of 11 fails.
        if (bytes.size() + static_cast<size_t>(n) > limit)
            error = EFBIG;
        else
            bytes.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    if (error != 0) throw fail(error);
    return bytes;
}

void Files::WriteAtomically(const std::string& path, std::string_view bytes) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // "/data/a.csv" gives "/data/.a.csv.XXXXXX", whose X's mkostemp replaces in place. It must be
    // in the target's folder, because rename cannot cross file systems.
    std::string temporary = folder + "." + name + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw Error(path, errno);
    // mkstemp makes the file 0600; a saved file gets the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    // Kept because the close below may overwrite errno.
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = !written ? writeError : errno;
        ::unlink(temporary.c_str());
        throw Error(path, error);
    }
}
