#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/RecordingFormat.h"
#include "platform/eventloop/Clocks.h"
#include "platform/files/BatchedFile.h"

// Records every reply frame, as the log gets it, to a CSV file: wall-clock time, milliseconds since the
// start, the frame and its value. Each row is one write of the file, so a write error (a full disk
// included) ends the recording with its last whole row; the error is handed to OnError.
class ReplyRecording {
public:
    // Throws EInOutError; a recording already running is stopped first.
    void Start(const std::string& path, BatchedFile::Mode mode);
    // Writes the rest out. Throws EInOutError.
    void Stop();
    bool Active() const { return m_file && m_file->IsOpen(); }
    // A frame and the number it carries, when it is a value frame whose number can be trusted.
    void Add(const char* frame, size_t length, const std::optional<int32_t>& value);
    // A row that is no frame: the board's loss or return. Its frame field never starts with "#", as
    // every frame does, and its value field stays empty.
    void Mark(std::string_view note);

    // After each start and stop, an error's included.
    std::function<void()> OnStateChange;
    std::function<void(const EInOutError&)> OnError;

private:
    // Rows are stamped with the time of the event loop's turn that brought them, as the chart's values
    // are: all the frames of one read arrived together, and reading the clocks per row cost more than
    // making it.
    void Append(std::string_view frame, const std::optional<int32_t>& value);

    // Closed after an error but kept until the next start: its error report is still running.
    std::unique_ptr<BatchedFile> m_file;
    std::chrono::steady_clock::time_point m_start;
    IsoTimeFormatter<LocalTime (*)(int64_t)> m_clock{&Clocks::LocalTimeAt};
    std::string m_row;
    // "time,elapsed," of the turn the last row was made in, and that turn's clocks (-1: none yet).
    std::string m_rowStart;
    int64_t m_rowStartUnixMs = -1;
    std::chrono::steady_clock::time_point m_rowStartSteady;
};
