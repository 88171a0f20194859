#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/LocalTime.h"

// A recording is CSV: a header line, then one row per reply frame in arrival order.
inline constexpr char kRecordingHeader[] = "time,elapsed_ms,frame,value\n";

// ISO 8601 with milliseconds and offset: "2026-12-15T11:30:12.345+01:00".
std::string FormatIsoTime(const LocalTime& time, int millisecond);

// Appends one CSV field: quoted only when it holds a comma, a quote, CR or LF, a quote doubled inside.
// Every other byte is kept as it is, control characters included.
void AppendCsvField(std::string& out, std::string_view field);

// Appends "time,elapsed,frame,value" and LF; the value field stays empty when there is no value.
void AppendRecordingRow(std::string& out, std::string_view isoTime, int64_t elapsedMs, std::string_view frame,
                        const std::optional<int32_t>& value);
// The same in two parts, "time,elapsed," and "frame,value" with LF: the first is shared by all the rows
// of one moment.
void AppendRecordingRowStart(std::string& out, std::string_view isoTime, int64_t elapsedMs);
void AppendRecordingRowEnd(std::string& out, std::string_view frame, const std::optional<int32_t>& value);

// The frame field of the row of a command frame the console wrote: "sent: " and the frame as the log
// shows it, each control character as its picture in UTF-8 ("sent: #DIL0200\u240D"). It starts with no
// "#", so a reader that keeps the reply rows leaves it out, as it leaves out the board's loss and return.
std::string SentRowFrame(std::string_view frame);
inline constexpr std::string_view kSentRowPrefix = "sent: ";

// Formats wall-clock times of a recording. The calendar part changes once a second, so it is worked
// out only then, through `breakDown`, which maps Unix seconds to the local calendar.
template <class BreakDown>
class IsoTimeFormatter {
public:
    explicit IsoTimeFormatter(BreakDown breakDown) : m_breakDown(std::move(breakDown)) {}

    const std::string& Format(int64_t unixMs) {
        // A fast line brings millions of rows a second, most of them in the same millisecond.
        if (m_valid && unixMs == m_lastMs) return m_text;
        m_lastMs = unixMs;
        int64_t seconds = 0;
        int millisecond = 0;
        SplitUnixMs(unixMs, seconds, millisecond);
        if (!m_valid || seconds != m_seconds) {
            m_time = m_breakDown(seconds);
            m_seconds = seconds;
            m_valid = true;
        }
        m_text = FormatIsoTime(m_time, millisecond);
        return m_text;
    }

private:
    BreakDown m_breakDown;
    LocalTime m_time;
    int64_t m_seconds = 0;
    int64_t m_lastMs = 0;
    bool m_valid = false;
    std::string m_text;
};
