#pragma once

#include <cstdint>
#include <string>

#include "platform/eventloop/Exception.h"

// A regular file read from start to end a slice at a time, for a load the event loop drives.
class FileSlices {
public:
    // Throws EInOutError `Cannot read "path": reason`.
    explicit FileSlices(const std::string& path);
    ~FileSlices();
    FileSlices(const FileSlices&) = delete;
    FileSlices& operator=(const FileSlices&) = delete;

    // The next at most `most` bytes; empty at the end. Throws EInOutError.
    std::string Read(size_t most);
    uint64_t Size() const { return m_size; }
    uint64_t Done() const { return m_done; }

private:
    std::string m_path;
    int m_fd = -1;
    uint64_t m_size = 0;
    uint64_t m_done = 0;
};
