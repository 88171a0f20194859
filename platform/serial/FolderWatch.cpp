#include "platform/serial/FolderWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace {
constexpr uint32_t kEntryChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr int kFallbackMs = 1000;

// One level up: /dev/serial gives /dev, /dev gives /, and a bare name gives ".", so Arm's climb
// ends.
std::string Parent(const std::string& folder) {
    const size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : folder.substr(0, slash);
}
}  // namespace

FolderWatch::FolderWatch() {
    QObject::connect(&m_fallback, &QTimer::timeout, &m_fallback, [this] {
        if (OnChange) OnChange();
    });
}

FolderWatch::~FolderWatch() {
    Stop();
}

void FolderWatch::Watch(std::vector<std::string> folders) {
    if (m_notifier) {
        // OnChange may ask for other folders while the notifier is still emitting.
        m_notifier->setEnabled(false);
        QObject::disconnect(m_notifier.get(), nullptr, nullptr, nullptr);
        m_notifier.release()->deleteLater();
    }
    // Closing the descriptor drops its watches, so folders no longer listed fall silent.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_fallback.stop();
    m_folders = std::move(folders);
    if (m_folders.empty()) return;
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        m_fallback.start(kFallbackMs);
        return;
    }
    Arm();
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { Drain(); });
}

// Adding a watch that exists already only renews it, so this runs after every change: a folder made
// meanwhile is taken up, and one that went is watched through its parent again.
void FolderWatch::Arm() {
    for (const std::string& folder : m_folders) WatchOrParent(folder);
}

// A missing folder is looked for again once its parent is watched: made between the first look and
// that watch (udev makes /dev/serial/by-id a moment after /dev/serial), neither its making nor the
// entries made in it next would ever be told.
bool FolderWatch::WatchOrParent(const std::string& path) {
    const int error = AddWatch(path);
    if (error == 0) return true;
    if (error == ENOSPC || error == ENOMEM || path == "/" || path == ".") return false;
    return WatchOrParent(Parent(path)) && AddWatch(path) == 0;
}

int FolderWatch::AddWatch(const std::string& path) {
    const int error = ::inotify_add_watch(m_fd, path.c_str(), kEntryChanges) < 0 ? errno : 0;
    if (error == ENOSPC || error == ENOMEM) m_fallback.start(kFallbackMs);
    return error;
}

void FolderWatch::Drain() {
    alignas(inotify_event) char events[4096];
    bool any = false;
    for (;;) {
        // The events' contents are ignored, as Arm revisits every folder; reading until empty
        // merges a burst into one report.
        const ssize_t n = ::read(m_fd, events, sizeof events);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    if (!any) return;
    // Before OnChange, so that entries appearing while the handler lists a new folder still raise
    // an event.
    Arm();
    if (OnChange) OnChange();
}
