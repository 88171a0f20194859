#pragma once

#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/eventloop/Exception.h"

// A file written in batches, for a long recording. Bytes reach the file once 64 KB have gathered and
// at the latest every half second; each half second a sync to disk is started on a thread of this
// class, so the GUI thread never waits for the disk and a power cut loses at most about a second; what
// a sync wrote then leaves the page cache. Close writes and syncs the rest. A write error closes the file and
// is reported once through OnError from the event loop, never from inside Write, so a receive handler that
// writes is not cut short by it.
class BatchedFile {
public:
    enum class Mode {
        CreateNew,  // refuses an existing file
        Append,     // creates it or adds to its end
        Replace,    // creates it or empties it
    };

    // Throws EInOutError.
    BatchedFile(const std::string& path, Mode mode);
    // Closes; an error at this point can no longer be shown and is dropped.
    ~BatchedFile();
    BatchedFile(const BatchedFile&) = delete;
    BatchedFile& operator=(const BatchedFile&) = delete;

    const std::string& Path() const { return m_path; }
    // True when the file held nothing when it was opened.
    bool StartedEmpty() const { return m_startedEmpty; }
    bool IsOpen() const { return m_fd >= 0; }
    // Dropped once the file is closed.
    void Write(std::string_view bytes);
    // Writes what is queued and closes. Throws EInOutError.
    void Close();

    std::function<void(const EInOutError&)> OnError;

private:
    // False with errno set when the queued bytes could not all be written.
    bool WriteQueued();
    void Fail(int osError);
    void SyncLoop();
    void StopSyncing();

    std::string m_path;
    int m_fd = -1;
    bool m_startedEmpty = false;
    std::string m_queued;
    QTimer m_flushTimer;

    std::mutex m_syncMutex;
    std::condition_variable m_syncWake;
    bool m_syncWanted = false;
    bool m_syncStop = false;
    std::atomic<int> m_syncError{0};
    std::thread m_syncThread;
};
