/*
 * Maintains a folder of symbolic links that give simulated boards stable names, with a hidden lock
 * file beside the links for each claimed name. The folder comes from resolve, whose fallback flag
 * tells ensure whether to check ownership as well. The folder must exist before claimName or
 * registerLink can create anything in it. Claim a name before registering its link, because
 * registerLink replaces an existing /dev/pts/ link without asking whether it is still in use. No
 * state is kept in memory here: the claim lives in the descriptor from claimName, which has to
 * stay open until releaseName.
 */
#include "boardsim/PortDirectory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tolvane::boardsim {

namespace {

// Reads errno, so call it before anything else can overwrite the failure being reported.
std::string errnoText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// readlink cuts long targets without an error, so a completely filled buffer counts as failure.
// Failure gives an empty string, as when the path is not a link.
std::string readLink(const std::string& path) {
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return {};
    }
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace

// The first match wins: explicit folder, TOLVANE_PORT_DIR, XDG_RUNTIME_DIR, then /tmp. With none
// of them set, uid 1000 gets /tmp/tolvane-1000/ports, and only that last case sets the fallback
// flag.
std::string PortDirectory::resolve(const std::string& explicitDir, const EnvLookup& env, unsigned uid,
                                   bool* fallback) {
    if (fallback != nullptr) {
        *fallback = false;
    }
    if (!explicitDir.empty()) {
        return explicitDir;
    }
    // A variable set to an empty value counts as unset, and so does every variable when env holds
    // no function.
    const auto nonEmpty = [&](const char* name) -> const char* {
        const char* value = env ? env(name) : nullptr;
        return value != nullptr && *value != '\0' ? value : nullptr;
    };
    if (const char* dir = nonEmpty("TOLVANE_PORT_DIR")) {
        return dir;
    }
    if (const char* runtime = nonEmpty("XDG_RUNTIME_DIR")) {
        return std::string(runtime) + "/tolvane/ports";
    }
    if (fallback != nullptr) {
        *fallback = true;
    }
    return "/tmp/tolvane-" + std::to_string(uid) + "/ports";
}

std::string PortDirectory::resolve(const std::string& explicitDir, bool* fallback) {
    return resolve(
        explicitDir, [](const char* name) { return std::getenv(name); }, ::getuid(), fallback);
}

bool PortDirectory::ensure(const std::string& dir, std::string& error, bool fallback) {
    if (dir.empty()) {
        error = "empty port folder";
        return false;
    }
    // Creates each missing level in turn: /tmp/a/ports tries /tmp, /tmp/a, then the whole path.
    // Starting at 1 skips a leading slash.
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') {
            continue;
        }
        const std::string part = dir.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = errnoText("cannot create", part);
            return false;
        }
    }
    struct stat info {};
    // EEXIST above may have come from a plain file, so the final path still has to prove it is a
    // directory.
    if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = "port folder " + dir + " is not a directory";
        return false;
    }
    if (!fallback) {
        return true;
    }
    // Another user could have planted the shared fallback to capture our links or swap them.
    const std::string parent = dir.substr(0, dir.find_last_of('/'));
    // The parent is checked too, since whoever can write to it could rename the ports folder away.
    // lstat makes a symbolic link fail the directory test instead of being followed.
    for (const std::string& path : {parent, dir}) {
        struct stat own {};
        if (::lstat(path.c_str(), &own) != 0) {
            error = errnoText("cannot use port folder", path);
            return false;
        }
        if (!S_ISDIR(own.st_mode) || own.st_uid != ::getuid() || (own.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            // lstat succeeded, so errno is set by hand to give errnoText a fitting reason.
            errno = S_ISDIR(own.st_mode) ? EPERM : ENOTDIR;
            error = errnoText("cannot use port folder", path) +
                    " (it must be a directory of this user's that nobody else may write to)";
            return false;
        }
    }
    return true;
}

int PortDirectory::claimName(const std::string& dir, const std::string& name, std::string& error) {
    const std::string path = dir + "/." + name + ".lock";
    // A holder that is ending removes the file it locked; the lock taken on such a file holds nothing.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // The lock lasts while any copy of the descriptor is open; O_CLOEXEC keeps programs
        // started later from holding it on.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            error = errnoText("cannot create", path);
            return -1;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Saved because pread and close may change errno.
            const int why = errno;
            char pid[16] = {};
            const ssize_t length = ::pread(fd, pid, sizeof pid - 1, 0);
            ::close(fd);
            if (why != EWOULDBLOCK) {
                errno = why;
                error = errnoText("cannot lock", path);
                return -1;
            }
            std::string holder = length > 0 ? std::string(pid, static_cast<std::size_t>(length)) : "";
            while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
            error = name + " is already served by another tolvane-board-sim" +
                    (holder.empty() ? "" : " (process " + holder + ")") + " in " + dir +
                    "; give this one another --name, or stop that one first";
            return -1;
        }
        struct stat held {
        }, named{};
        // Compares the locked file with the one now at the path. If the old holder unlinked it
        // between our open and flock, another process may already have locked a new file there, so
        // a mismatch means trying again.
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
            const std::string pid = std::to_string(::getpid()) + "\n";
            // Truncating first stops old digits surviving: 99 written over 12345 would otherwise
            // leave 45 behind. The number only feeds the error message, so a failed write does not
            // undo the claim.
            if (::ftruncate(fd, 0) == 0) {
                [[maybe_unused]] const ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
            }
            return fd;
        }
        ::close(fd);
    }
    error = "cannot lock " + path + ": it keeps being replaced";
    return -1;
}

void PortDirectory::releaseName(const std::string& dir, const std::string& name, int fd) {
    // A failed claim must not delete the lock file, which may belong to the running holder.
    if (fd < 0) {
        return;
    }
    // Removed while still locked, so that nobody locks the file that is about to go.
    ::unlink((dir + "/." + name + ".lock").c_str());
    ::close(fd);
}

bool PortDirectory::registerLink(const std::string& dir, const std::string& name, const std::string& device,
                                 std::string& error) {
    const std::string link = dir + "/" + name;
    // Creating first and examining the clash afterwards leaves no gap between a check and the
    // creation.
    if (::symlink(device.c_str(), link.c_str()) == 0) {
        return true;
    }
    if (errno != EEXIST) {
        error = errnoText("cannot create link", link);
        return false;
    }
    struct stat info {};
    // lstat looks at the link itself, so a leftover link whose terminal has gone still counts as a
    // link.
    if (::lstat(link.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        error = link + " exists and is not a symbolic link";
        return false;
    }
    // The operator's name for a board (COM1 -> /dev/ttyUSB0, RACK3 -> rfc2217://...) is not ours to take.
    if (const std::string target = readLink(link); target.rfind("/dev/pts/", 0) != 0) {
        error = link + " is a link to " + target +
                " that no simulator made; give the simulator another --name, or remove the link";
        return false;
    }
    // Swap atomically so a console scanning the folder never sees the name missing.
    const std::string temp = dir + "/." + name + ".new." + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(device.c_str(), temp.c_str()) != 0) {
        error = errnoText("cannot create link", temp);
        return false;
    }
    // rename replaces the old link in one step; the temporary link sits in the same folder because
    // rename cannot cross file systems.
    if (::rename(temp.c_str(), link.c_str()) != 0) {
        error = errnoText("cannot replace link", link);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool PortDirectory::removeLinkIfOwned(const std::string& linkPath, const std::string& device) {
    // A link that now points to another device, perhaps after a later registerLink, is left alone.
    if (linkPath.empty() || readLink(linkPath) != device) {
        return false;
    }
    return ::unlink(linkPath.c_str()) == 0;
}

}  // namespace tolvane::boardsim
