#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "display/TimedLog.h"
#include "link/LocalTime.h"

// How a line's time is shown: the local time to the millisecond, the time since the console started,
// or the gap to the line before it.
enum class TimeForm { Local, SinceStart, Gap };

// The timed log's lines as text: "11:30:12.345 → #DIL0200␍", control characters as the log shows them,
// with the bytes in hex beside the text when asked. Copy and save use the same text.
class TimedLogText {
public:
    // Maps Unix seconds to the local calendar; asked once for each second shown.
    using BreakDown = std::function<LocalTime(int64_t unixSeconds)>;
    explicit TimedLogText(BreakDown breakDown) : m_breakDown(std::move(breakDown)) {}

    void SetTimeForm(TimeForm form) { m_form = form; }
    TimeForm Form() const { return m_form; }
    void SetHex(bool hex) { m_hex = hex; }
    bool Hex() const { return m_hex; }

    // "11:30:12.345", "123.456" (seconds since the start) or "+0.006" (the gap to the line held before).
    std::string Time(const TimedLog& log, uint64_t number);
    // "→" sent, "←" received, "•" a mark.
    static const char* Arrow(Direction direction);
    // The bytes as the log shows them, in UTF-8.
    static std::string Shown(std::string_view bytes);
    // "23 21 31 0D": two upper-case digits a byte, spaced.
    static std::string HexOf(std::string_view bytes);
    // Time, direction and frame, spaced; the hex after two spaces when the switch is on.
    std::string LineText(const TimedLog& log, uint64_t number);

    // Lines as LineText gives them, one per line, each ended by LF.
    std::string Text(const TimedLog& log, uint64_t from, uint64_t to);
    std::string Text(const TimedLog& log, std::span<const uint64_t> numbers);
    // CSV: "time,since_start_ms,direction,frame", the time as a recording writes it, the frame as shown.
    std::string Csv(const TimedLog& log, uint64_t from, uint64_t to);
    std::string Csv(const TimedLog& log, std::span<const uint64_t> numbers);

private:
    const LocalTime& Calendar(int64_t unixSeconds);
    void AppendCsvRow(std::string& out, const TimedLog& log, uint64_t number);

    BreakDown m_breakDown;
    TimeForm m_form = TimeForm::Local;
    bool m_hex = false;
    bool m_calendarValid = false;
    int64_t m_calendarSeconds = 0;
    LocalTime m_calendar;
};
