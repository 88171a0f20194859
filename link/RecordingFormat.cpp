/*
 * Builds the text of a recording's CSV rows by appending to a string the caller owns. A row start
 * takes a time already formatted by FormatIsoTime, and a row end passes its frame through
 * AppendCsvField, so frames with separators in them still read back as one field.
 */
#include "link/RecordingFormat.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "link/ControlPicture.h"

std::string FormatIsoTime(const LocalTime& time, int millisecond) {
    // Whole minutes without the sign, which is printed separately: -12600 seconds gives 210 and so
    // "-03:30", and an offset of under an hour west keeps its minus.
    const int offset = std::abs(time.utcOffsetSeconds) / 60;
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", time.year,
                                time.month, time.day, time.hour, time.minute, time.second, millisecond,
                                time.utcOffsetSeconds < 0 ? '-' : '+', offset / 60, offset % 60);
    return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

void AppendCsvField(std::string& out, std::string_view field) {
    // A plain loop: find_first_of looks each byte up in the set through the C library.
    const auto special = [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; };
    if (std::none_of(field.begin(), field.end(), special)) {
        out += field;
        return;
    }
    out += '"';
    for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void AppendRecordingRowStart(std::string& out, std::string_view isoTime, int64_t elapsedMs) {
    char number[24];
    // Goes in unquoted, so the time must hold no comma, quote or line break.
    out += isoTime;
    out += ',';
    // to_chars writes no NUL, so the end it returns sets the length; 24 characters hold any 64-bit
    // number with its sign.
    out.append(number, std::to_chars(number, number + sizeof number, elapsedMs).ptr);
    out += ',';
}

void AppendRecordingRowEnd(std::string& out, std::string_view frame, const std::optional<int32_t>& value) {
    char number[16];
    AppendCsvField(out, frame);
    out += ',';
    if (value) out.append(number, std::to_chars(number, number + sizeof number, *value).ptr);
    out += '\n';
}

void AppendRecordingRow(std::string& out, std::string_view isoTime, int64_t elapsedMs, std::string_view frame,
                        const std::optional<int32_t>& value) {
    AppendRecordingRowStart(out, isoTime, elapsedMs);
    AppendRecordingRowEnd(out, frame, value);
}

std::string SentRowFrame(std::string_view frame) {
    std::string out(kSentRowPrefix);
    // A CR becomes its picture here, so only a comma or quote can make AppendCsvField quote this
    // field.
    AppendShownUtf8(out, frame);
    return out;
}
