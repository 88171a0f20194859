/*
 * Stores the lines' bytes one after another in blocks of a fixed size, with a small record per
 * line that packs where its bytes lie. Line numbers run on without gaps and are not reused:
 * m_first is the oldest line's, and the lookups subtract it to index the records. Add appends at
 * the newest block and then drops old lines until the bounds hold, which frees whole blocks from
 * the front.
 */
#include "display/TimedLog.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "link/ControlPicture.h"
#include "link/RecordingFormat.h"

TimedLog::TimedLog() = default;
TimedLog::~TimedLog() = default;
TimedLog::TimedLog(TimedLog&&) noexcept = default;
TimedLog& TimedLog::operator=(TimedLog&&) noexcept = default;

void TimedLog::Add(Direction direction, std::string_view bytes, int64_t unixMs, int64_t sinceStartMs,
                   bool carriesValue) {
    bytes = bytes.substr(0, kMaxLineBytes);
    // A line never spans two blocks: one that does not fit in the newest starts the next.
    if (m_blocks.empty() || m_used + bytes.size() > kBlockSize) {
        // The block that DropOldest set aside is used first, so a full log goes round without
        // allocating.
        m_blocks.push_back(m_spare ? std::move(m_spare) : std::make_unique<char[]>(kBlockSize));
        m_used = 0;
    }
    const uint64_t block = (m_firstBlock + m_blocks.size() - 1) % kBlockNumbers;
    // An empty view may have a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(m_blocks.back().get() + m_used, bytes.data(), bytes.size());
    // The fields share one 64-bit word; At and ValueLine take them apart by the same shifts.
    m_entries.push_back(Entry{m_used | (static_cast<uint64_t>(bytes.size()) << kLengthShift) |
                                  (static_cast<uint64_t>(direction) << kDirectionShift) |
                                  (static_cast<uint64_t>(carriesValue) << kValueShift) |
                                  (block << kBlockShift),
                              unixMs, sinceStartMs});
    m_used += bytes.size();
    m_bytes += bytes.size();
    KeepWithinBounds();
}

void TimedLog::AddRecordedRow(std::string_view frameField, int64_t unixMs, int64_t elapsedMs,
                              bool carriesValue) {
    if (frameField.starts_with('#')) {
        Add(Direction::Received, frameField, unixMs, elapsedMs, carriesValue);
    } else if (frameField.starts_with(kSentRowPrefix)) {
        // Sent commands are recorded in their shown form, so they are turned back into bytes
        // before they are stored.
        Add(Direction::Sent, BytesFromShownUtf8(frameField.substr(kSentRowPrefix.size())), unixMs, elapsedMs);
    } else {
        Add(Direction::Mark, frameField, unixMs, elapsedMs);
    }
}

// The byte limit spares the last line left, so a line just added outlives it.
void TimedLog::KeepWithinBounds() {
    while (m_entries.size() > m_depth || (m_entries.size() > 1 && m_bytes > MaxBytes())) DropOldest();
}

void TimedLog::DropOldest() {
    m_bytes -= LengthOf(m_entries.front());
    m_entries.pop_front();
    ++m_first;
    // Blocks before the oldest line's go; the newest stays to be filled.
    const uint64_t keep =
        m_entries.empty() ? (m_firstBlock + m_blocks.size() - 1) % kBlockNumbers : BlockOf(m_entries.front());
    // Block numbers wrap around, so they are compared for equality and not for order.
    while (m_blocks.size() > 1 && m_firstBlock != keep) {
        m_spare = std::move(m_blocks.front());
        m_blocks.pop_front();
        m_firstBlock = (m_firstBlock + 1) % kBlockNumbers;
    }
}

TimedLog::Line TimedLog::At(uint64_t number) const {
    if (!Holds(number)) return {};
    const Entry& entry = m_entries[static_cast<size_t>(number - m_first)];
    // kBlockNumbers is added before the subtraction to keep it from going below zero after a wrap:
    // if there were 8 numbers, block 1 with the first at 7 would give index 2.
    const size_t block = static_cast<size_t>((BlockOf(entry) + kBlockNumbers - m_firstBlock) % kBlockNumbers);
    Line line;
    line.direction = static_cast<Direction>((entry.place >> kDirectionShift) & 3);
    // The view points into the block itself, so it must not be used once the line is dropped: the
    // block may be freed or filled anew.
    line.bytes = std::string_view(m_blocks[block].get() + (entry.place & (kBlockSize - 1)), LengthOf(entry));
    line.unixMs = entry.unixMs;
    line.sinceStartMs = entry.sinceStartMs;
    line.carriesValue = (entry.place >> kValueShift) & 1;
    return line;
}

uint64_t TimedLog::LowerBoundTime(int64_t unixMs) const {
    // The binary search needs the records' times never to go back.
    const auto it = std::lower_bound(m_entries.begin(), m_entries.end(), unixMs,
                                     [](const Entry& entry, int64_t ms) { return entry.unixMs < ms; });
    return m_first + static_cast<uint64_t>(it - m_entries.begin());
}

std::optional<uint64_t> TimedLog::ValueLine(int64_t unixMs, uint64_t ordinal) const {
    for (uint64_t n = LowerBoundTime(unixMs); n < EndNumber(); ++n) {
        const Entry& entry = m_entries[static_cast<size_t>(n - m_first)];
        if (entry.unixMs != unixMs) break;
        // The ordinal counts from zero and goes down only on lines that carry a value: 1 finds the
        // second such line of that millisecond.
        if (((entry.place >> kValueShift) & 1) && ordinal-- == 0) return n;
    }
    return std::nullopt;
}

void TimedLog::SetDepth(size_t depth) {
    // A depth of at least 1 lets the newest line stay.
    m_depth = std::clamp<size_t>(depth, 1, kMaxDepth);
    KeepWithinBounds();
}

size_t TimedLog::MemoryBytes() const {
    // A deque keeps its records in blocks of 512 bytes, plus a map of them.
    const size_t perBlock = std::max<size_t>(1, 512 / sizeof(Entry));
    // The extra one stands for a partly filled block; the result is an estimate.
    const size_t records = m_entries.size() / perBlock + 1;
    return records * (512 + sizeof(void*)) + (m_blocks.size() + (m_spare ? 1 : 0)) * kBlockSize;
}
