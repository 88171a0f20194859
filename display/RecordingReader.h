#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "display/TimedLog.h"
#include "display/TraceHistory.h"

// Why a recording was refused: "file:line: reason".
class RecordingError : public std::runtime_error {
public:
    RecordingError(const std::string& file, uint64_t line, const std::string& reason);
    uint64_t Line() const { return m_line; }

private:
    uint64_t m_line = 0;
};

// Reads a recording the console wrote (its header, then "time,elapsed_ms,frame,value" rows, the board's
// loss and return among them) into a history, as if its values had just arrived at their own times. It
// takes the file in slices of any size, so a large one loads a slice per turn of the event loop. The
// first bad row ends it with RecordingError; what it read until then is no more to be trusted than the
// rest, so the history it filled is for the bin.
class RecordingReader {
public:
    static constexpr size_t kMaxRowBytes = 16384;

    // Each row goes to `lines` too, when given: the replies, the commands the console wrote and the marks.
    RecordingReader(std::string fileName, TraceHistory& into, TimedLog* lines = nullptr)
        : m_file(std::move(fileName)), m_into(into), m_lines(lines) {}

    // Throws RecordingError.
    void Feed(std::string_view bytes);
    // The file ended: a last row without its line feed is taken. Throws RecordingError for a file with
    // no header or a row cut off inside quotes.
    void Finish();

    uint64_t Rows() const { return m_rows; }
    uint64_t Values() const { return m_values; }
    uint64_t Marks() const { return m_marks; }

private:
    // Parses the row at m_buffer[m_pos...]; false when the buffer ends before it does (unless `atEnd`).
    bool Row(bool atEnd);
    void Parse(bool atEnd);
    [[noreturn]] void Fail(const std::string& reason) const;
    int64_t ParseTime(std::string_view text) const;

    std::string m_file;
    TraceHistory& m_into;
    TimedLog* m_lines = nullptr;
    std::string m_buffer;
    size_t m_pos = 0;
    uint64_t m_line = 1;  // of the row at m_pos
    bool m_headerSeen = false;
    uint64_t m_rows = 0;
    uint64_t m_values = 0;
    uint64_t m_marks = 0;
    std::string m_lastTimeText;
    int64_t m_lastTimeMs = 0;
    std::string m_frame;
};
