#include "platform/serial/PortRegistry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "link/AdvertisedPorts.h"
#include "link/NetworkAddress.h"
#include "platform/serial/ComErrors.h"

namespace {

std::string EnvValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool HasOwnFolderVariable() {
    return !EnvValue("TOLVANE_PORT_DIR").empty();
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

std::string FallbackFolder() {
    return "/tmp/tolvane-" + std::to_string(::getuid()) + "/ports";
}

// Any local user may create the /tmp fallback first and fill it with links to a device of their
// choosing, so it is used only when this user owns it and its parent and nobody else may write to
// either. 0 when it may be used (or does not exist), else the OS error that says why not.
int UntrustedFallback(const std::string& folder) {
    for (const std::string& path : {folder.substr(0, folder.rfind('/')), folder}) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? 0 : errno;
        if (!S_ISDIR(info.st_mode)) return ENOTDIR;
        if (info.st_uid != ::getuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return EPERM;
    }
    return 0;
}

// The folder's path, or empty when it is the fallback and may not be used (error says why).
std::string UsableFolder(int& error) {
    const std::string folder = PortRegistry::PortFolder();
    error = folder == FallbackFolder() && !HasOwnFolderVariable() ? UntrustedFallback(folder) : 0;
    return error ? std::string() : folder;
}

// A port is a character device or a link: to one (a device, a pty), or dangling, as a network address's
// link does, or a board's that is away. A folder (the TLS files' certs/) or a plain file beside the links
// is none, nor a link that leads to one.
bool IsPortEntry(int dirFd, const std::string& name) {
    struct stat info {};
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISCHR(info.st_mode)) return true;
    if (!S_ISLNK(info.st_mode)) return false;
    return ::fstatat(dirFd, name.c_str(), &info, 0) != 0 || S_ISCHR(info.st_mode);
}

void AddFolderPorts(std::vector<std::string>& names) {
    int untrusted = 0;
    const std::string folder = UsableFolder(untrusted);
    if (untrusted) RaiseComError(ceRegistry, untrusted);
    if (ForEachEntry(folder, [&](int dirFd, const std::string& name) {
            if (IsPortEntry(dirFd, name)) names.push_back(name);
        }))
        return;
    if (errno == ENOENT) return;
    RaiseComError(ceRegistry, errno);
}

// For a reason on screen: printable ASCII, and not all of a long text.
std::string Shown(const std::string& text) {
    std::string shown;
    for (const char c : text.substr(0, 80)) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
    return text.size() > 80 ? shown + "..." : shown;
}

// A port's name in a message: as it is (advertised names are printable UTF-8), control bytes aside.
std::string NameShown(const std::string& name) {
    std::string shown = name.substr(0, 80);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return name.size() > 80 ? shown + "..." : shown;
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
    return FallbackFolder();
}

std::string PortRegistry::MakePortFolder() {
    const std::string folder = PortFolder();
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        // Private as the simulated board makes it: the fallback is trusted only so.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            throw EInOutError("cannot make the port folder " + part + ": " + std::strerror(errno), errno);
        if (slash == std::string::npos) break;
    }
    int untrusted = 0;
    if (UsableFolder(untrusted).empty())
        throw EInOutError("the port folder " + folder + " may not be used: " + std::strerror(untrusted) +
                              " (it and its parent must be directories of this user's that nobody else "
                              "may write to)",
                          untrusted);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw EInOutError("the port folder " + folder + " is not a folder", ENOTDIR);
    return folder;
}

AdvertisedPorts& PortRegistry::Advertised() {
    static AdvertisedPorts ports;
    return ports;
}

namespace {
std::map<std::string, std::string>& GivenAddresses() {
    static std::map<std::string, std::string> given;
    return given;
}
}  // namespace

void PortRegistry::SetAddressFor(const std::string& name, const std::string& address) {
    GivenAddresses()[name] = address;
}

std::vector<std::string> PortRegistry::PortNames() {
    std::vector<std::string> names;
    AddFolderPorts(names);
    AddKernelPorts(names);
    for (std::string& name : Advertised().Names()) names.push_back(std::move(name));
    std::sort(names.begin(), names.end(), CaseInsensitiveLess);
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::string PortRegistry::DevicePath(const std::string& name) {
    // An embedded NUL would silently cut the path short.
    if (name.empty() || name.find('\0') != std::string::npos) return {};
    if (name.front() == '/') return name;
    if (name == "." || name == ".." || name.find('/') != std::string::npos) return {};
    int untrusted = 0;
    const std::string folder = UsableFolder(untrusted);
    if (folder.empty()) return "/dev/" + name;
    const std::string entry = folder + "/" + name;
    struct stat info {};
    if (::lstat(entry.c_str(), &info) == 0) return IsPortEntry(AT_FDCWD, entry) ? entry : "/dev/" + name;
    // An entry we may not look at is still the one meant; opening it reports why it fails.
    if (errno != ENOENT && errno != ENOTDIR) return entry;
    return "/dev/" + name;
}

bool PortRegistry::FoundLocally(const std::string& name) {
    if (GivenAddresses().count(name)) return true;
    const std::string path = DevicePath(name);
    if (path.empty()) return false;
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

std::string PortRegistry::NoSuchPort(const std::string& name) {
    std::string text = "no port named " + NameShown(name) + " in " + PortFolder() +
                       ", /dev or the ports advertised on the network";
    std::vector<std::string> names;
    try {
        names = PortNames();
    } catch (const EComPort& error) {
        return text + " (the port folder cannot be read: " + error.Message() + ")";
    }
    if (names.empty()) return text + "; there is no port at all";
    // Machines may have dozens of ttyS ports; the rest are a --list-ports away.
    constexpr size_t kShown = 24;
    text += "; known: ";
    for (size_t i = 0; i < names.size() && i < kShown; ++i) text += (i ? ", " : "") + NameShown(names[i]);
    if (names.size() > kShown)
        text += " and " + std::to_string(names.size() - kShown) + " more (tolvane-console --list-ports)";
    return text;
}

namespace {
// Longer than any address a person writes; Linux's own limit for a path.
constexpr size_t kLongestTarget = 4096;

// The target of a link, or nullopt when the path is no link; `tooLong` when it is longer than any address.
std::optional<std::string> LinkTarget(const std::string& path, bool& tooLong) {
    tooLong = false;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
    std::string target(kLongestTarget + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length <= 0) return std::nullopt;
    if (static_cast<size_t>(length) > kLongestTarget) {
        tooLong = true;
        return std::string();
    }
    target.resize(static_cast<size_t>(length));
    return target;
}

// "name://" at the start: meant as an address, whether or not its scheme is one the console speaks.
bool HasScheme(const std::string& text) {
    const size_t colon = text.find("://");
    if (colon == std::string::npos || colon == 0 || colon > 32) return false;
    return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
               c == '-' || c == '.';
    });
}

}  // namespace

PortRegistry::NetworkLinkTarget PortRegistry::NetworkLinkOf(const std::string& name) {
    if (const auto given = GivenAddresses().find(name); given != GivenAddresses().end())
        return {given->second, {}, {}};
    const std::string path = DevicePath(name);
    if (path.empty()) return {};
    if (std::string advertised = Advertised().AddressOf(name); !advertised.empty()) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) return {std::move(advertised), {}, {}};
    }
    bool tooLong = false;
    const std::optional<std::string> target = LinkTarget(path, tooLong);
    if (tooLong) return {{}, {}, "the link's target is too long to be a network address"};
    if (!target) return {};
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
    if (HasScheme(*target)) {
        if (LooksLikeNetworkAddress(*target)) return {*target, folder, {}};
        return {{},
                {},
                "the link's target " + Shown(*target) +
                    " is no address the console speaks (rfc2217://, socket://, rfc2217+tls://, "
                    "socket+tls://)"};
    }
    // A device's links lead on to the device; one that leads to an address is an address written twice.
    const std::string next = target->front() == '/' ? *target : folder + "/" + *target;
    const std::optional<std::string> further = LinkTarget(next, tooLong);
    if (further && HasScheme(*further))
        return {
            {},
            {},
            "the link leads to another link (" + Shown(*target) + "); link the name to the address itself"};
    return {};
}

std::string PortRegistry::NetworkAddressOf(const std::string& name) {
    return NetworkLinkOf(name).address;
}

std::string PortRegistry::RealDevice(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return {};
    std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
    return real ? std::string(real.get()) : std::string();
}

std::vector<std::string> PortRegistry::LinksTo(const std::string& folder, const std::string& device) {
    std::vector<std::string> links;
    if (device.empty()) return links;
    ForEachEntry(folder, [&](int, const std::string& name) {
        const std::string link = folder + "/" + name;
        if (RealDevice(link) == device) links.push_back(link);
    });
    std::sort(links.begin(), links.end());
    return links;
}
