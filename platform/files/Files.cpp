#include "platform/files/Files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace {
// As the kernel's own bound on the links one name may lead through.
constexpr int kMostLinks = 40;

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

// The file a save replaces: `path` with its symlinks followed, and that file's status when it exists.
struct Target {
    std::string path;
    std::optional<struct stat> existing;
};

Target TargetOf(const std::string& path) {
    Target target{path, std::nullopt};
    for (int links = 0;; ++links) {
        struct stat status {};
        if (::lstat(target.path.c_str(), &status) != 0) {
            // A link that leads nowhere yet: the save makes the file it names.
            if (errno == ENOENT) return target;
            throw Files::Error(path, errno);
        }
        if (!S_ISLNK(status.st_mode)) {
            int error = 0;
            if (const std::string problem = Files::KindProblem(status.st_mode, error); !problem.empty())
                throw Files::Error(path, error, problem);
            if (status.st_nlink > 1)
                throw Files::Error(path, EMLINK,
                                   "it has " + std::to_string(status.st_nlink) +
                                       " hard links, and a new file would leave the others on the old "
                                       "content");
            // As a write in place would be: the rename alone would replace what this user may not change.
            if (::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0)
                throw Files::Error(path, errno);
            target.existing = status;
            return target;
        }
        if (links == kMostLinks) throw Files::Error(path, ELOOP);
        std::string to(PATH_MAX, '\0');
        const ssize_t n = ::readlink(target.path.c_str(), to.data(), to.size());
        if (n < 0) throw Files::Error(path, errno);
        if (static_cast<size_t>(n) >= to.size()) throw Files::Error(path, ENAMETOOLONG);
        to.resize(static_cast<size_t>(n));
        target.path = to.front() == '/' ? to : Files::FolderOf(target.path) + "/" + to;
    }
}

// A short name, so that a target's name up to the system's limit leaves room for it.
std::string TemporaryBeside(const std::string& path) {
    return Files::FolderOf(path) + "/.tlv-XXXXXX";
}

// The new file takes the old one's place as that file was: its permissions, and its owner and group as far
// as this user may give them (a user may give a file any group of their own).
void TakeOver(int fd, const struct stat& old) {
    bool owned = ::fchown(fd, old.st_uid, old.st_gid) == 0;
    if (!owned) owned = old.st_uid == ::geteuid() && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
    // Set-id bits only on the owner and group they were meant for.
    const mode_t mode = old.st_mode & (owned ? 07777 : 01777);
    ::fchmod(fd, mode);
}

// A rename is on the disk once its folder is.
bool SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}
}  // namespace

EInOutError Files::Error(const std::string& path, int osError) {
    return Error(path, osError, std::strerror(osError));
}

EInOutError Files::ReadError(const std::string& path, int osError) {
    return ReadError(path, osError, std::strerror(osError));
}

EInOutError Files::ReadError(const std::string& path, int osError, const std::string& reason) {
    return EInOutError("Cannot read \"" + path + "\": " + reason, osError);
}

EInOutError Files::Error(const std::string& path, int osError, const std::string& reason) {
    return EInOutError("Cannot write \"" + path + "\": " + reason, osError);
}

std::string Files::KindProblem(unsigned int mode, int& osError) {
    osError = 0;
    if (S_ISREG(mode)) return {};
    osError = EINVAL;
    if (S_ISDIR(mode)) return std::strerror(osError = EISDIR);
    if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
    if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
    return "it is not a regular file";
}

std::string Files::ReadAll(const std::string& path, size_t limit) {
    // Not blocking: a FIFO without a writer would wait in open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw ReadError(path, errno);
    std::string bytes;
    int error = 0;
    std::string problem;
    struct stat status {};
    // A fifo or a device would give no end, or block.
    if (::fstat(fd, &status) != 0)
        error = errno;
    else
        problem = KindProblem(status.st_mode, error);
    char chunk[65536];
    while (error == 0) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        if (bytes.size() + static_cast<size_t>(n) > limit)
            error = EFBIG;
        else
            bytes.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    if (error != 0) throw ReadError(path, error, problem.empty() ? std::strerror(error) : problem);
    return bytes;
}

void Files::CheckWritable(const std::string& path) {
    const Target target = TargetOf(path);
    std::string temporary = TemporaryBeside(target.path);
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw Error(path, errno);
    ::close(fd);
    ::unlink(temporary.c_str());
}

void Files::WriteAtomically(const std::string& path, std::string_view bytes) {
    const Target target = TargetOf(path);
    std::string temporary = TemporaryBeside(target.path);
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw Error(path, errno);
    if (target.existing) {
        TakeOver(fd, *target.existing);
    } else {
        // mkstemp makes the file 0600; a new file gets the usual permissions.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), target.path.c_str()) != 0) {
        const int error = !written ? writeError : errno;
        ::unlink(temporary.c_str());
        throw Error(path, error);
    }
    if (!SyncFolder(Files::FolderOf(target.path))) throw Error(path, errno);
}

std::string Files::FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
