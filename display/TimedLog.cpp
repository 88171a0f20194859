#include "display/TimedLog.h"

#include <algorithm>

void TimedLog::Add(Direction direction, std::string_view bytes, int64_t unixMs, int64_t sinceStartMs) {
    bytes = bytes.substr(0, kMaxLineBytes);
    m_entries.push_back(
        Entry{m_added | (static_cast<uint64_t>(direction) << kDirectionShift), unixMs, sinceStartMs});
    m_arena.insert(m_arena.end(), bytes.begin(), bytes.end());
    m_added += bytes.size();
    while (m_entries.size() > m_depth) DropOldest();
}

void TimedLog::DropOldest() {
    m_entries.pop_front();
    ++m_first;
    const uint64_t keepFrom = m_entries.empty() ? m_added : OffsetOf(m_entries.front());
    const size_t unused = static_cast<size_t>(keepFrom - m_arenaBase);
    // Moved down only once half the arena is unused, so each byte is moved a bounded number of times.
    if (unused > 4096 && unused * 2 > m_arena.size()) {
        m_arena.erase(m_arena.begin(), m_arena.begin() + static_cast<ptrdiff_t>(unused));
        m_arenaBase = keepFrom;
    }
}

TimedLog::Line TimedLog::At(uint64_t number) const {
    if (!Holds(number)) return {};
    const size_t index = static_cast<size_t>(number - m_first);
    const Entry& entry = m_entries[index];
    const uint64_t begin = OffsetOf(entry);
    const uint64_t end = index + 1 < m_entries.size() ? OffsetOf(m_entries[index + 1]) : m_added;
    Line line;
    line.direction = static_cast<Direction>(entry.offsetAndDirection >> kDirectionShift);
    line.bytes = std::string_view(m_arena.data() + (begin - m_arenaBase), static_cast<size_t>(end - begin));
    line.unixMs = entry.unixMs;
    line.sinceStartMs = entry.sinceStartMs;
    return line;
}

void TimedLog::SetDepth(size_t depth) {
    m_depth = std::clamp<size_t>(depth, 1, kMaxDepth);
    while (m_entries.size() > m_depth) DropOldest();
}

size_t TimedLog::MemoryBytes() const {
    // A deque keeps its records in blocks of 512 bytes, plus a map of them.
    const size_t perBlock = std::max<size_t>(1, 512 / sizeof(Entry));
    const size_t blocks = m_entries.size() / perBlock + 1;
    return blocks * 512 + blocks * sizeof(void*) + m_arena.capacity();
}
