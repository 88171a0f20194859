#pragma once

#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

// Says when entries of some folders appear, go or change their owner or mode (udev sets a new
// device node's group a moment after it appears), through inotify: nothing is polled. A folder that
// does not exist yet is watched through its nearest existing parent and taken up once it appears, so
// /dev/serial/by-id may come after the watch began. Changes that arrive together are reported once, on
// the GUI thread. Where inotify cannot be had (its limits reached), it looks once a second instead.
class FolderWatch {
public:
    FolderWatch();
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Replaces the folders watched; an empty list stops watching.
    void Watch(std::vector<std::string> folders);
    void Stop() { Watch({}); }
    bool Watching() const { return !m_folders.empty(); }

    std::function<void()> OnChange;

private:
    void Arm();
    // Watches the folder, or else its nearest existing parent; true if the folder itself is watched.
    bool WatchOrParent(const std::string& path);
    // 0, or the reason it cannot be watched.
    int AddWatch(const std::string& path);
    void Drain();

    std::vector<std::string> m_folders;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_fallback;
};
