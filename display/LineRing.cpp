#include "display/LineRing.h"

#include <algorithm>
#include <cstring>

namespace {
// The buffers start small, so a short log costs little, and double until they reach the bounds; from
// then on nothing is moved.
constexpr size_t kFirstTextCapacity = 4096;
constexpr size_t kFirstEntryCapacity = 64;
}  // namespace

LineRing::LineRing(size_t maxLines, size_t maxCharacters)
    : m_maxLines(std::max<size_t>(1, maxLines)), m_maxCharacters(std::max<size_t>(1, maxCharacters)) {}

void LineRing::SetMaxLines(size_t maxLines) {
    m_maxLines = std::max<size_t>(1, maxLines);
    TrimTo(m_maxLines, m_maxCharacters, 1);
}

void LineRing::SetMaxCharacters(size_t maxCharacters) {
    m_maxCharacters = std::max<size_t>(1, maxCharacters);
    TrimTo(m_maxLines, m_maxCharacters, 1);
}

void LineRing::Add(const char* text, size_t length) {
    // Room for the new line and its line end; a line past the bound on its own leaves no room at all.
    const size_t others = length >= m_maxCharacters ? 0 : m_maxCharacters - (length + 1);
    TrimTo(m_maxLines - 1, others, 0);
    EnsureTextRoom(length);
    EnsureEntryRoom();
    const size_t start = m_textTail;
    const size_t first = std::min(length, m_textCapacity - start);
    if (first > 0) std::memcpy(m_text.get() + start, text, first);
    if (length > first) std::memcpy(m_text.get(), text + first, length - first);
    m_textUsed += length;
    m_textTail = Wrap(start + length, m_textCapacity);
    m_entries[m_entryTail] = Entry{start, length};
    m_entryTail = Wrap(m_entryTail + 1, m_entries.size());
    ++m_count;
}

void LineRing::Replace(size_t index, size_t count, const std::vector<std::string>& lines) {
    index = std::min(index, m_count);
    count = std::min(count, m_count - index);
    size_t removed = 0;
    for (size_t i = index; i < index + count; ++i) removed += At(i).length;
    size_t added = 0;
    for (const std::string& line : lines) added += line.size();
    const size_t used = m_textUsed - removed + added;
    const size_t total = m_count - count + lines.size();
    // Laid out afresh from the start of a new buffer: an edit is rare enough that a copy of the text is
    // cheaper than keeping room in the middle of it.
    std::unique_ptr<char[]> text(new char[std::max<size_t>(1, std::max(used, m_textCapacity))]);
    std::vector<Entry> entries(std::max(total, m_entries.size()));
    size_t at = 0;
    size_t n = 0;
    const auto put = [&](const char* data, size_t length) {
        if (length > 0) std::memcpy(text.get() + at, data, length);
        at += length;
    };
    const auto keep = [&](size_t i) {
        const Pieces pieces = LinePieces(i);
        entries[n++] = Entry{at, At(i).length};
        put(pieces.first, pieces.firstLength);
        put(pieces.second, pieces.secondLength);
    };
    for (size_t i = 0; i < index; ++i) keep(i);
    for (const std::string& line : lines) {
        entries[n++] = Entry{at, line.size()};
        put(line.data(), line.size());
    }
    for (size_t i = index + count; i < m_count; ++i) keep(i);
    m_textCapacity = std::max<size_t>(1, std::max(used, m_textCapacity));
    m_text = std::move(text);
    m_textHead = 0;
    m_textUsed = used;
    m_textTail = Wrap(used, m_textCapacity);
    m_entries = std::move(entries);
    m_entryHead = 0;
    m_count = total;
    m_entryTail = Wrap(total, m_entries.size());
    TrimTo(m_maxLines, m_maxCharacters, 1);
}

LineRing::Pieces LineRing::LinePieces(size_t index) const {
    if (index >= m_count) return {};
    const Entry& entry = At(index);
    Pieces pieces;
    pieces.first = m_text.get() + entry.start;
    pieces.firstLength = std::min(entry.length, m_textCapacity - entry.start);
    pieces.second = m_text.get();
    pieces.secondLength = entry.length - pieces.firstLength;
    return pieces;
}

size_t LineRing::Length(size_t index) const {
    return index < m_count ? At(index).length : 0;
}

void LineRing::AppendLine(size_t index, std::string& to) const {
    if (index >= m_count) return;
    const Pieces pieces = LinePieces(index);
    to.append(pieces.first, pieces.firstLength);
    to.append(pieces.second, pieces.secondLength);
}

std::string LineRing::Line(size_t index) const {
    std::string line;
    AppendLine(index, line);
    return line;
}

std::optional<size_t> LineRing::IndexOf(uint64_t number) const {
    if (number < m_firstNumber || number >= EndNumber()) return std::nullopt;
    return static_cast<size_t>(number - m_firstNumber);
}

void LineRing::DropOldest() {
    const Entry& oldest = At(0);
    m_textHead = Wrap(m_textHead + oldest.length, m_textCapacity);
    m_textUsed -= oldest.length;
    m_entryHead = Wrap(m_entryHead + 1, m_entries.size());
    --m_count;
    ++m_firstNumber;
    if (m_count == 0) m_textHead = m_textTail = 0;
}

void LineRing::TrimTo(size_t lines, size_t characters, size_t keep) {
    while (m_count > keep && (m_count > lines || Characters() > characters)) DropOldest();
}

void LineRing::EnsureTextRoom(size_t length) {
    const size_t needed = m_textUsed + length;
    if (needed <= m_textCapacity) return;
    // The bound holds the text and its line ends, so the text alone never needs more than the bound,
    // except for a single line that is longer.
    const size_t limit = std::max(m_maxCharacters, needed);
    const size_t capacity =
        std::max(needed, std::min(limit, std::max(kFirstTextCapacity, m_textCapacity * 2)));
    // Not zero-filled: pages the log has not reached yet cost no memory.
    std::unique_ptr<char[]> text(new char[capacity]);
    const size_t first = std::min(m_textUsed, m_textCapacity - m_textHead);
    if (first > 0) std::memcpy(text.get(), m_text.get() + m_textHead, first);
    if (m_textUsed > first) std::memcpy(text.get() + first, m_text.get(), m_textUsed - first);
    size_t start = 0;
    for (size_t i = 0; i < m_count; ++i) {
        Entry& entry = m_entries[Wrap(m_entryHead + i, m_entries.size())];
        entry.start = start;
        start += entry.length;
    }
    m_text = std::move(text);
    m_textCapacity = capacity;
    m_textHead = 0;
    m_textTail = Wrap(m_textUsed, capacity);
}

void LineRing::EnsureEntryRoom() {
    if (m_count < m_entries.size()) return;
    const size_t size =
        std::max(m_count + 1, std::min(m_maxLines, std::max(kFirstEntryCapacity, m_entries.size() * 2)));
    std::vector<Entry> entries(size);
    for (size_t i = 0; i < m_count; ++i) entries[i] = At(i);
    m_entries = std::move(entries);
    m_entryHead = 0;
    m_entryTail = m_count;
}
