/*
 * Turns the bytes of a recording, handed over in slices of any size, into values and marks of a
 * history and, if one is given, lines of a timed log. Feed adds a slice to the buffer and Parse
 * takes the header and then each row that is whole; a row cut off by the slice's end stays
 * buffered and is scanned again from its start with the next one. Finish comes last, since only
 * then may the buffer's end close a row. Errors leave by exception through Fail, and rows stored
 * before it stay in the history and the log.
 */
#include "display/RecordingReader.h"

#include <charconv>

#include "link/RecordingFormat.h"
#include "link/ValueFrame.h"

RecordingError::RecordingError(const std::string& file, uint64_t line, const std::string& reason)
    : std::runtime_error(file + ":" + std::to_string(line) + ": " + reason), m_line(line) {}

void RecordingReader::Fail(const std::string& reason) const {
    throw RecordingError(m_file, m_line, reason);
}

namespace {
// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // January and February count as months of the year before, which puts the leap day at the end
    // of the counted year.
    y -= m <= 2;
    // Division rounds toward zero, so a negative year is shifted first: January of year 0 has
    // become year -1 and must fall in era -1, not 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Days since 1 March: 1 March gives 0, and 15 December gives 275 + 14 = 289.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01 the era is 4 and doe 135080, so 584388 +
    // 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

int DaysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// Reads `n` decimal digits from `at` without checking the length: the caller must know that the
// text reaches that far.
bool Digits(std::string_view text, size_t at, size_t n, int& out) {
    out = 0;
    for (size_t k = at; k < at + n; ++k) {
        if (text[k] < '0' || text[k] > '9') return false;
        out = out * 10 + (text[k] - '0');
    }
    return true;
}
}  // namespace

int64_t RecordingReader::ParseTime(std::string_view t) const {
    // 2026-12-15T11:30:12.345+01:00
    int y, mo, d, h, mi, s, ms, oh, om;
    // The size is tested first, so the fixed positions here and in the Digits calls lie inside the
    // text.
    const bool shaped = t.size() == 29 && t[4] == '-' && t[7] == '-' && t[10] == 'T' && t[13] == ':' &&
                        t[16] == ':' && t[19] == '.' && (t[23] == '+' || t[23] == '-') && t[26] == ':';
    if (!shaped || !Digits(t, 0, 4, y) || !Digits(t, 5, 2, mo) || !Digits(t, 8, 2, d) ||
        !Digits(t, 11, 2, h) || !Digits(t, 14, 2, mi) || !Digits(t, 17, 2, s) || !Digits(t, 20, 3, ms) ||
        !Digits(t, 24, 2, oh) || !Digits(t, 27, 2, om))
        Fail("the time is not of the form 2026-12-15T11:30:12.345+01:00");
    // The month is tested before DaysInMonth uses it as an index. Second 60 is let through for
    // leap seconds and counts as the first second of the next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 60 || oh > 23 ||
        om > 59)
        Fail("the time names no moment of the calendar");
    // The offset is taken off to reach UTC: 11:30:12.345+01:00 becomes 10:30:12.345.
    const int64_t offset = (t[23] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    const int64_t seconds = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - offset;
    return seconds * 1000 + ms;
}

void RecordingReader::Feed(std::string_view bytes) {
    m_buffer.append(bytes);
    Parse(false);
}

void RecordingReader::Finish() {
    Parse(true);
    // With no bytes at all Parse's loop never runs, so a missing header shows only here.
    if (!m_headerSeen) Fail("empty file: no recording header");
}

namespace {
std::string NotHeader() {
    return "not a recording: the first line is not \"" +
           std::string(kRecordingHeader, sizeof kRecordingHeader - 2) + "\"";
}
}  // namespace

void RecordingReader::Parse(bool atEnd) {
    while (m_pos < m_buffer.size()) {
        if (!m_headerSeen) {
            const size_t lf = m_buffer.find('\n', m_pos);
            if (lf == std::string::npos && !atEnd) {
                // Longer than the header and its CR without a line feed: not the header, however it goes on.
                if (m_buffer.size() - m_pos > sizeof kRecordingHeader) Fail(NotHeader());
                break;
            }
            std::string_view header(m_buffer.data() + m_pos,
                                    (lf == std::string::npos ? m_buffer.size() : lf) - m_pos);
            // A header line may end in CR LF or in LF alone.
            if (!header.empty() && header.back() == '\r') header.remove_suffix(1);
            const std::string_view expected(kRecordingHeader, sizeof kRecordingHeader - 2);
            if (header != expected) Fail(NotHeader());
            m_headerSeen = true;
            m_pos = lf == std::string::npos ? m_buffer.size() : lf + 1;
            ++m_line;
            continue;
        }
        // An unfinished row leaves m_pos at its start, so the erase below keeps all of it for the
        // next slice.
        if (!Row(atEnd)) break;
    }
    // A frame is at most 999 characters, so a row the console wrote is far shorter: a longer one is no
    // row of a recording, and waiting for its end could hold a whole file in memory.
    if (m_buffer.size() - m_pos > kMaxRowBytes)
        Fail("a row longer than " + std::to_string(kMaxRowBytes) + " bytes");
    // Erased once per call and not per row, so the remaining bytes move once; Row's views into the
    // buffer are out of use by now.
    m_buffer.erase(0, m_pos);
    m_pos = 0;
}

// Nothing is stored and no position or count moves until the row's end is found, so returning
// false midway is free of effects and the row can be read anew.
bool RecordingReader::Row(bool atEnd) {
    const std::string_view b(m_buffer);
    size_t p = m_pos;
    uint64_t lines = 0;
    // The next unquoted field, up to the comma after it (or the row's end when `last`).
    const auto plain = [&](bool last, std::string_view& field) -> bool {
        const size_t start = p;
        while (p < b.size() && b[p] != ',' && b[p] != '\n') ++p;
        // A field that touches the buffer's end may go on in the next slice: "12" could yet be
        // "123".
        if (p == b.size() && !atEnd) return false;
        field = b.substr(start, p - start);
        const bool atComma = p < b.size() && b[p] == ',';
        if (last && atComma) Fail("more than four fields");
        if (!last && !atComma) Fail("fewer than four fields");
        if (p < b.size()) ++p;
        return true;
    };
    std::string_view time, elapsed, value;
    if (!plain(false, time) || !plain(false, elapsed)) return false;
    // The frame: quoted when it holds a comma, a quote, CR or LF.
    m_frame.clear();
    if (p < b.size() && b[p] == '"') {
        ++p;
        for (;;) {
            if (p >= b.size()) {
                if (!atEnd) return false;
                Fail("a quoted frame that never ends");
            }
            if (b[p] == '"') {
                // A quote as the last byte held may be the first half of a doubled one; only the
                // next byte tells.
                if (p + 1 >= b.size() && !atEnd) return false;
                if (p + 1 < b.size() && b[p + 1] == '"') {
                    m_frame += '"';
                    p += 2;
                    continue;
                }
                ++p;
                break;
            }
            if (b[p] == '\n') ++lines;
            m_frame += b[p++];
        }
        if (p >= b.size() || b[p] != ',') {
            if (p >= b.size() && !atEnd) return false;
            Fail("text after a quoted frame");
        }
        ++p;
    } else {
        std::string_view frame;
        if (!plain(false, frame)) return false;
        if (frame.find('"') != std::string_view::npos) Fail("a quote inside an unquoted frame");
        m_frame.assign(frame);
    }
    if (!plain(true, value)) return false;
    if (!value.empty() && value.back() == '\r') value.remove_suffix(1);

    // Parse measures only what is left over, so a long row that came whole within one slice is
    // caught here.
    if (p - m_pos > kMaxRowBytes) Fail("a row longer than " + std::to_string(kMaxRowBytes) + " bytes");
    // The row is whole: check it.
    int64_t ms = m_lastTimeMs;
    // Rows that share the previous row's time text skip the parsing. The first row is always
    // parsed, as an empty time would equal the empty text kept at the start.
    if (time != m_lastTimeText || m_rows == 0) {
        ms = ParseTime(time);
        m_lastTimeText.assign(time);
        m_lastTimeMs = ms;
    }
    int64_t elapsedMs = 0;
    {
        // `end` must reach the field's end, or "12x" would pass as 12; the test for a minus sign
        // also refuses "-0", which parses as 0.
        const auto [end, ec] = std::from_chars(elapsed.data(), elapsed.data() + elapsed.size(), elapsedMs);
        if (elapsed.empty() || ec != std::errc() || end != elapsed.data() + elapsed.size() || elapsedMs < 0 ||
            elapsed[0] == '-')
            Fail("elapsed_ms is not a whole number of milliseconds");
    }
    if (m_frame.empty()) Fail("an empty frame");
    // The first row fixes the start: a time of 11:30:12.345 with 345 ms elapsed puts it at
    // 11:30:12.000.
    if (m_rows == 0) m_into.SetOriginMs(ms - elapsedMs);
    if (m_frame[0] == '#') {
        if (!value.empty()) {
            int32_t v = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
            if (ec != std::errc() || end != value.data() + value.size())
                Fail("the value is not a 32-bit integer");
            const std::optional<int32_t> carried = ReadValueFrame(m_frame.c_str());
            // An empty optional differs from every number, so a frame that carries none is refused
            // too.
            if (carried != v) Fail("the value is not the number its frame carries");
            m_into.Add(v, ms);
            ++m_values;
        }
        if (m_lines) m_lines->AddRecordedRow(m_frame, ms, elapsedMs, !value.empty());
    } else if (m_frame.starts_with(kSentRowPrefix)) {
        // A command the console wrote: a line of the timed log, no mark on the trace.
        if (!value.empty()) Fail("a value on a row that is no frame");
        if (m_lines) m_lines->AddRecordedRow(m_frame, ms, elapsedMs, false);
    } else {
        if (!value.empty()) Fail("a value on a row that is no frame");
        if (m_lines) m_lines->AddRecordedRow(m_frame, ms, elapsedMs, false);
        m_into.AddMark(TraceHistory::KindOf(m_frame), m_frame, ms);
        ++m_marks;
    }
    ++m_rows;
    // Line feeds inside the quotes count as well, so that errors name the right line: a frame with
    // two of them moves the number on by 3.
    m_line += lines + 1;
    m_pos = p;
    return true;
}
