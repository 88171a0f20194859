#include "platform/serial/DeviceLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string_view>

namespace {

constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;
constexpr unsigned kPtmxMajor = 5;
constexpr unsigned kPtmxMinor = 2;
// A lock file without a PID may be one whose writer has only just created it.
constexpr time_t kFreshLockSeconds = 2;

using DirHandle = std::unique_ptr<DIR, int (*)(DIR*)>;

bool IsPtySlave(dev_t device) {
    return major(device) >= kPtySlaveMajorFirst && major(device) <= kPtySlaveMajorLast;
}

long PtyIndex(dev_t device) {
    return static_cast<long>((major(device) - kPtySlaveMajorFirst) * 256 + minor(device));
}

bool IsNumber(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Sysfs names the class of most devices; one that is not a tty (/dev/null, say) is no serial port,
// and that everyone has it open means nothing.
bool KnownNotATerminal(dev_t device) {
    const std::string path =
        "/sys/dev/char/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) + "/subsystem";
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n <= 0) return false;
    const std::string_view subsystem(target, static_cast<size_t>(n));
    return subsystem.substr(subsystem.find_last_of('/') + 1) != "tty";
}

std::string ReadSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return {};
    std::string text;
    char buffer[512];
    for (ssize_t n; text.size() < 4096 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

// The PID a lock file names in ASCII (blanks first, anything after a blank ignored); 0 for none.
pid_t LockOwner(const std::string& text) {
    size_t at = text.find_first_not_of(" \t");
    if (at == std::string::npos) return 0;
    long long pid = 0;
    const size_t first = at;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        pid = pid * 10 + (text[at] - '0');
        if (pid > INT_MAX) return 0;
    }
    if (at == first || (at < text.size() && text[at] != ' ' && text[at] != '\t' && text[at] != '\n'))
        return 0;
    return static_cast<pid_t>(pid);
}

bool Alive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The pty a master descriptor belongs to, from its fdinfo; -1 when the kernel does not say.
long MasterIndex(const std::string& fdinfo) {
    const std::string text = ReadSmallFile(fdinfo);
    const size_t at = text.find("tty-index:");
    if (at == std::string::npos) return -1;
    return std::strtol(text.c_str() + at + 10, nullptr, 10);
}

// Whether the process has the device open without being its far end: a process that holds the
// pty's master is the device itself (a simulated board keeps a slave descriptor of its own so that
// it never sees a hang-up).
bool HoldsAsCompetitor(const std::string& pid, const struct stat& device) {
    const bool pty = IsPtySlave(device.st_rdev);
    const std::string fdFolder = "/proc/" + pid + "/fd/";
    DirHandle fds(::opendir(fdFolder.c_str()), ::closedir);
    // Processes of other users are invisible without the rights to see them.
    if (!fds) return false;
    bool holdsDevice = false;
    bool holdsMaster = false;
    while (const dirent* entry = ::readdir(fds.get())) {
        if (entry->d_name[0] == '.') continue;
        const std::string fd = fdFolder + entry->d_name;
        char target[8];
        // Device nodes only: looking further at other files could wait on a stalled file system.
        if (::readlink(fd.c_str(), target, sizeof target) < 5 || std::string_view(target, 5) != "/dev/")
            continue;
        struct stat info {};
        if (::stat(fd.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) continue;
        // A pty's number only means something within its own devpts instance.
        if (info.st_rdev == device.st_rdev && (!pty || info.st_dev == device.st_dev)) {
            holdsDevice = true;
        } else if (pty && major(info.st_rdev) == kPtmxMajor && minor(info.st_rdev) == kPtmxMinor) {
            // A master whose pty the kernel does not name gets the benefit of the doubt.
            const long index = MasterIndex("/proc/" + pid + "/fdinfo/" + entry->d_name);
            if (index < 0 || index == PtyIndex(device.st_rdev)) holdsMaster = true;
        }
    }
    return holdsDevice && !holdsMaster;
}

bool HeldByAnotherProcess(const struct stat& device) {
    const std::string self = std::to_string(::getpid());
    DirHandle proc(::opendir("/proc"), ::closedir);
    if (!proc) return false;
    while (const dirent* entry = ::readdir(proc.get())) {
        if (IsNumber(entry->d_name) && entry->d_name != self && HoldsAsCompetitor(entry->d_name, device))
            return true;
    }
    return false;
}

}  // namespace

std::string DeviceLock::LockFilePath(const std::string& devicePath) {
    std::string name = devicePath.starts_with("/dev/") ? devicePath.substr(5) : devicePath;
    name.erase(0, name.find_first_not_of('/'));
    std::replace(name.begin(), name.end(), '/', '_');
    return std::string(kLockFolder) + "/LCK.." + name;
}

int DeviceLock::Acquire(const std::string& path) {
    Release();
    char resolved[PATH_MAX];
    // One device has one lock file, whichever link named it.
    if (!::realpath(path.c_str(), resolved)) return errno;
    struct stat device {};
    if (::stat(resolved, &device) != 0) return errno;
    if (!S_ISCHR(device.st_mode) || KnownNotATerminal(device.st_rdev)) return 0;
    if (const int busy = TakeLockFile(LockFilePath(resolved))) return busy;
    // After the lock file, so that a program honouring it cannot slip in between.
    if (HeldByAnotherProcess(device)) {
        Release();
        return EBUSY;
    }
    return 0;
}

int DeviceLock::TakeLockFile(const std::string& lockFile) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(lockFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char text[16];
            const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
            const bool written = ::write(fd, text, static_cast<size_t>(length)) == length;
            ::close(fd);
            if (written)
                m_lockFile = lockFile;
            else
                ::unlink(lockFile.c_str());
            return 0;
        }
        // A missing or unwritable lock folder: go on with flock and TIOCEXCL alone. An existing lock
        // file still reports EEXIST there and is honoured.
        if (errno != EEXIST) return 0;
        struct stat info {};
        if (::lstat(lockFile.c_str(), &info) != 0) continue;
        const pid_t owner = LockOwner(ReadSmallFile(lockFile));
        // Another port of this process: its flock decides.
        if (owner == ::getpid()) return 0;
        if (owner > 0 && Alive(owner)) return EBUSY;
        if (owner <= 0 && std::time(nullptr) - info.st_mtime < kFreshLockSeconds) return EBUSY;
        // Stale: its process is gone. One that cannot be removed stops no one either.
        if (::unlink(lockFile.c_str()) != 0 && errno != ENOENT) return 0;
    }
    return EBUSY;
}

void DeviceLock::Release() noexcept {
    if (m_lockFile.empty()) return;
    if (LockOwner(ReadSmallFile(m_lockFile)) == ::getpid()) ::unlink(m_lockFile.c_str());
    m_lockFile.clear();
}
