/*
 * Turns held lines of a TimedLog, addressed by number, into display text, hex or CSV. The Text and
 * Csv overloads narrow their request to the lines still held, then build the output line by line
 * through LineText or AppendCsvRow, each of which fetches its line from the log again. Local times
 * and CSV rows share a calendar cache of one second, so neighbouring lines within a second cost
 * one break-down. The time form and the hex switch shape LineText only; CSV rows ignore both.
 */
#include "display/TimedLogText.h"

#include <cstdio>

#include "link/ControlPicture.h"
#include "link/RecordingFormat.h"

namespace {
// Milliseconds as seconds with three decimals, the sign kept.
void AppendSeconds(std::string& out, int64_t ms) {
    char text[32];
    const char* sign = ms < 0 ? "-" : "";
    // Negated as unsigned, since the lowest int64 has no positive counterpart. The sign is printed
    // apart because the whole seconds can be zero: -6 gives "-0.006", which a signed division
    // would show without its minus.
    const uint64_t magnitude = ms < 0 ? 0 - static_cast<uint64_t>(ms) : static_cast<uint64_t>(ms);
    const int n = std::snprintf(text, sizeof text, "%s%llu.%03u", sign,
                                static_cast<unsigned long long>(magnitude / 1000),
                                static_cast<unsigned>(magnitude % 1000));
    out.append(text, n > 0 ? static_cast<size_t>(n) : 0);
}

const char* DirectionName(Direction direction) {
    switch (direction) {
        case Direction::Sent:
            return "sent";
        case Direction::Received:
            return "received";
        case Direction::Mark:
            break;
    }
    return "mark";
}
}  // namespace

const LocalTime& TimedLogText::Calendar(int64_t unixSeconds) {
    // The flag is needed because second 0 is a valid key and also the key's initial value. The
    // reference returned is to the cache itself, so a call for another second overwrites what an
    // earlier caller still holds.
    if (!m_calendarValid || unixSeconds != m_calendarSeconds) {
        m_calendar = m_breakDown(unixSeconds);
        m_calendarSeconds = unixSeconds;
        m_calendarValid = true;
    }
    return m_calendar;
}

std::string TimedLogText::Time(const TimedLog& log, uint64_t number) {
    const TimedLog::Line line = log.At(number);
    std::string out;
    switch (m_form) {
        case TimeForm::Local: {
            int64_t seconds = 0;
            int millisecond = 0;
            SplitUnixMs(line.unixMs, seconds, millisecond);
            const LocalTime& time = Calendar(seconds);
            char text[32];
            const int n = std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", time.hour, time.minute,
                                        time.second, millisecond);
            out.assign(text, n > 0 ? static_cast<size_t>(n) : 0);
            break;
        }
        case TimeForm::SinceStart:
            AppendSeconds(out, line.sinceStartMs);
            break;
        case TimeForm::Gap: {
            // The oldest line held has no line before it any more.
            const int64_t before =
                number > log.FirstNumber() ? log.At(number - 1).sinceStartMs : line.sinceStartMs;
            // The oldest line held is compared with itself and so shows "+0.000".
            const int64_t gap = line.sinceStartMs - before;
            // AppendSeconds writes a minus but no plus, so only the plus is added here.
            if (gap >= 0) out += '+';
            AppendSeconds(out, gap);
            break;
        }
    }
    return out;
}

const char* TimedLogText::Arrow(Direction direction) {
    switch (direction) {
        case Direction::Sent:
            return "\u2192";
        case Direction::Received:
            return "\u2190";
        case Direction::Mark:
            break;
    }
    return "\u2022";
}

std::string TimedLogText::Shown(std::string_view bytes) {
    std::string out;
    AppendShownUtf8(out, bytes);
    return out;
}

std::string TimedLogText::HexOf(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // Two digits and a space a byte, one more than is used: four bytes make 11 characters.
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        if (!out.empty()) out += ' ';
        // Plain char may be signed: 0xE2 would be -30, and its shift a negative index into the
        // digits.
        const auto byte = static_cast<unsigned char>(c);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xF];
    }
    return out;
}

std::string TimedLogText::LineText(const TimedLog& log, uint64_t number) {
    const TimedLog::Line line = log.At(number);
    std::string out = Time(log, number);
    out += ' ';
    out += Arrow(line.direction);
    out += ' ';
    AppendShownUtf8(out, line.bytes);
    if (m_hex) {
        out += "  ";
        out += HexOf(line.bytes);
    }
    return out;
}

std::string TimedLogText::Text(const TimedLog& log, uint64_t from, uint64_t to) {
    std::string out;
    for (uint64_t n = std::max(from, log.FirstNumber()); n < std::min(to, log.EndNumber()); ++n) {
        out += LineText(log, n);
        out += '\n';
    }
    return out;
}

std::string TimedLogText::Text(const TimedLog& log, std::span<const uint64_t> numbers) {
    std::string out;
    for (const uint64_t n : numbers) {
        // A number picked earlier may have been dropped since. The others keep the order given,
        // repeats included.
        if (!log.Holds(n)) continue;
        out += LineText(log, n);
        out += '\n';
    }
    return out;
}

// The columns must stay in the order of the header line that both Csv overloads write.
void TimedLogText::AppendCsvRow(std::string& out, const TimedLog& log, uint64_t number) {
    const TimedLog::Line line = log.At(number);
    int64_t seconds = 0;
    int millisecond = 0;
    SplitUnixMs(line.unixMs, seconds, millisecond);
    out += FormatIsoTime(Calendar(seconds), millisecond);
    out += ',';
    out += std::to_string(line.sinceStartMs);
    out += ',';
    out += DirectionName(line.direction);
    out += ',';
    AppendCsvField(out, Shown(line.bytes));
    out += '\n';
}

std::string TimedLogText::Csv(const TimedLog& log, uint64_t from, uint64_t to) {
    std::string out = "time,since_start_ms,direction,frame\n";
    for (uint64_t n = std::max(from, log.FirstNumber()); n < std::min(to, log.EndNumber()); ++n)
        AppendCsvRow(out, log, n);
    return out;
}

std::string TimedLogText::Csv(const TimedLog& log, std::span<const uint64_t> numbers) {
    std::string out = "time,since_start_ms,direction,frame\n";
    for (const uint64_t n : numbers)
        if (log.Holds(n)) AppendCsvRow(out, log, n);
    return out;
}
