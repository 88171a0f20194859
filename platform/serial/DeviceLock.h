#pragma once

#include <string>

// Claims a serial device against other programs before it is opened, so that opening it never
// disturbs a session already running on it: the classic UUCP lock file /run/lock/LCK..<device> is
// honoured and taken, and a device that another visible process has open is refused. flock and
// TIOCEXCL on the descriptor only stop those who come later.
class DeviceLock {
public:
    static constexpr const char* kLockFolder = "/run/lock";

    DeviceLock() = default;
    ~DeviceLock() { Release(); }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    // 0 when the device at `path` may be opened, else the OS error: that of a missing path, or EBUSY
    // when a live lock file or another process holds it. Devices that are no terminals are left to the
    // open to refuse.
    int Acquire(const std::string& path);
    // Removes the lock file taken by Acquire, if it still names this process.
    void Release() noexcept;

    // The lock file of a device path: /run/lock/LCK..<the path below /dev, '/' as '_'> (LCK..pts_4).
    static std::string LockFilePath(const std::string& devicePath);

private:
    int TakeLockFile(const std::string& lockFile);

    // Empty unless this object wrote the lock file.
    std::string m_lockFile;
};
