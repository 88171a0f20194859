#pragma once

#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/eventloop/Exception.h"

// A file written in batches, for a long recording. Bytes gather in memory and are handed to a writer
// thread of this class once 64 KB have gathered and at the latest every half second; each half second a
// sync to disk is started on a second thread, so the GUI thread never waits for the disk in the normal
// course and a power cut loses at most about a second. Close writes and syncs the rest. A write error
// closes the file and is reported once through OnError from the event loop, never from inside Write, so
// a receive handler that writes is not cut short by it.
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
    // Dropped once the file is closed. Waits only when the writer thread is 1 MB behind, as writing to
    // the disk itself would.
    void Write(std::string_view bytes) {
        WriteWith([bytes](std::string& queue) { queue += bytes; });
    }
    // The same for a writer that formats its bytes in place: `append(std::string&)` adds them to the
    // queue, saving a copy for each of millions of small rows.
    template <class Append>
    void WriteWith(Append&& append) {
        if (m_fd < 0) return;
        append(m_queued);
        if (m_queued.size() >= kBatchBytes) HandBatch();
    }
    // Writes what is queued and closes. Throws EInOutError.
    void Close();

    std::function<void(const EInOutError&)> OnError;

private:
    static constexpr size_t kBatchBytes = 64 * 1024;
    static constexpr size_t kMostHandedBytes = 1024 * 1024;

    // Passes the queue to the writer thread.
    void Hand();
    // The same from a Write: after a write error the file is closed and the error is reported from the
    // event loop.
    void HandBatch();
    void WriteLoop();
    // Returns once the writer has written all it was handed.
    void StopWriting();
    void Fail(int osError);
    void CloseDescriptor();
    void SyncLoop();
    void StopSyncing();

    std::string m_path;
    int m_fd = -1;
    bool m_startedEmpty = false;
    std::string m_queued;
    QTimer m_flushTimer;

    std::mutex m_writeMutex;
    std::condition_variable m_writeWake;
    std::condition_variable m_writeRoom;
    std::string m_handed;
    bool m_writeStop = false;
    std::atomic<int> m_writeError{0};
    std::thread m_writeThread;

    std::mutex m_syncMutex;
    std::condition_variable m_syncWake;
    bool m_syncWanted = false;
    bool m_syncStop = false;
    std::atomic<int> m_syncError{0};
    std::thread m_syncThread;
};
