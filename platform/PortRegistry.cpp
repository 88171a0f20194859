#include "platform/PortRegistry.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/Exception.h"
#include "platform/TComPort.h"

namespace {

std::string EnvValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

using DirHandle = std::unique_ptr<DIR, int (*)(DIR*)>;

// Calls add for each entry not starting with a dot (board-sim's half-written links start with one).
// Returns false with errno set when the folder cannot be opened or read.
template <class F>
bool ForEachEntry(const std::string& folder, F add) {
    DirHandle dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return false;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) return errno == 0;
        if (entry->d_name[0] != '.') add(dirfd(dir.get()), std::string(entry->d_name));
    }
}

void AddKernelPorts(std::vector<std::string>& names) {
    // Only ttys backed by a device are serial ports; consoles and virtual terminals have none.
    // An unreadable /sys just means no kernel ports can be offered.
    ForEachEntry("/sys/class/tty", [&](int dirFd, const std::string& name) {
        struct stat info {};
        if (::fstatat(dirFd, (name + "/device").c_str(), &info, 0) == 0) names.push_back(name);
    });
}

void AddFolderPorts(std::vector<std::string>& names) {
    if (ForEachEntry(PortRegistry::PortFolder(),
                     [&](int, const std::string& name) { names.push_back(name); }))
        return;
    if (errno == ENOENT) return;
    throw EComPort(ceRegistry, "Registry error", errno);
}

bool CaseInsensitiveLess(const std::string& a, const std::string& b) {
    const int order = ::strcasecmp(a.c_str(), b.c_str());
    return order != 0 ? order < 0 : a < b;
}

}  // namespace

std::string PortRegistry::PortFolder() {
    if (std::string dir = EnvValue("TOLVANE_PORT_DIR"); !dir.empty()) return dir;
    if (std::string runtime = EnvValue("XDG_RUNTIME_DIR"); !runtime.empty())
        return runtime + "/tolvane/ports";
    return "/tmp/tolvane-" + std::to_string(::getuid()) + "/ports";
}

std::vector<std::string> PortRegistry::PortNames() {
    std::vector<std::string> names;
    AddFolderPorts(names);
    AddKernelPorts(names);
    std::sort(names.begin(), names.end(), CaseInsensitiveLess);
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::string PortRegistry::DevicePath(const std::string& name) {
    // An embedded NUL would silently cut the path short.
    if (name.empty() || name.find('\0') != std::string::npos) return {};
    if (name.front() == '/') return name;
    if (name == "." || name == ".." || name.find('/') != std::string::npos) return {};
    const std::string entry = PortFolder() + "/" + name;
    struct stat info {};
    // An entry we may not look at is still the one meant; opening it reports why it fails.
    if (::lstat(entry.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR)) return entry;
    return "/dev/" + name;
}
