#pragma once

#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/eventloop/Exception.h"

// A file written in batches, for a long recording. Bytes reach the file once 64 KB have gathered and
// at the latest every half second; each half second a sync to disk is started on a thread of this
// class, so the GUI thread never waits for the disk and a power cut loses at most about a second; what
// a sync wrote then leaves the page cache. Close writes and syncs the rest. A write error closes the file and
// is reported once through OnError from the event loop, never from inside Write, so a receive handler that
// writes is not cut short by it.
//
// Only a regular file is written: a FIFO, a device or a folder is refused when opened, and opening never
// waits (a FIFO without a reader would hold open for ever). Each Write is one record (a row): a write that
// fails part way, as on a full disk, cuts the file back to its last whole record. A file whose name is
// gone (removed, or its folder was) is a write error at the next half second, and so is free space below
// FreeSpaceReserve, once what is queued has been written.
class BatchedFile {
public:
    enum class Mode {
        CreateNew,  // refuses an existing file
        Append,     // creates it or adds to its end
        Replace,    // creates it or empties it
    };
    enum class FreeSpace {
        KeepReserve,  // stops when the disk's free space falls below FreeSpaceReserve
        UseAll,       // writes until the disk is full
    };

    // Throws EInOutError.
    BatchedFile(const std::string& path, Mode mode, FreeSpace freeSpace = FreeSpace::KeepReserve);
    // Closes; an error at this point can no longer be shown and is dropped.
    ~BatchedFile();
    BatchedFile(const BatchedFile&) = delete;
    BatchedFile& operator=(const BatchedFile&) = delete;

    const std::string& Path() const { return m_path; }
    // True when the file held nothing when it was opened.
    bool StartedEmpty() const { return m_startedEmpty; }
    bool IsOpen() const { return m_fd >= 0; }
    // One record. Dropped once the file is closed.
    void Write(std::string_view bytes);
    // Writes what is queued and closes. Throws EInOutError.
    void Close();

    std::function<void(const EInOutError&)> OnError;

private:
    // False when the queued records could not all be written; m_failure says why.
    bool WriteQueued();
    // Whether the file has lost its last name (it, or its folder, was removed); the failure is kept.
    bool NameGone();
    // False, with m_failure, when the file's name is gone or the disk is below its reserve.
    bool FileStillKept();
    bool ReserveKept();
    void CloseAfterFailure();
    void Fail();
    void SyncLoop();
    void StopSyncing();

    std::string m_path;
    int m_fd = -1;
    bool m_startedEmpty = false;
    bool m_keepReserve = true;
    // The file's size up to the first queued byte, and where each queued record ends.
    uint64_t m_writtenBytes = 0;
    std::string m_queued;
    std::vector<size_t> m_recordEnds;
    // What may be written before free space is looked at again.
    uint64_t m_bytesBeforeLook = 0;
    std::optional<EInOutError> m_failure;
    QTimer m_flushTimer;

    std::mutex m_syncMutex;
    std::condition_variable m_syncWake;
    bool m_syncWanted = false;
    bool m_syncStop = false;
    std::atomic<int> m_syncError{0};
    std::thread m_syncThread;
};
