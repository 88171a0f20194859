#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The newest lines of a log, within a line bound and a character bound (a line end counting as one
// character). Adding a line and dropping the oldest cost the length of those lines: the text sits in
// one circular buffer and is never moved once the buffer has grown to the bound.
//
// The newest line always stays, even when it alone is past the character bound. Each line gets a
// number when added, counting from 0 and never reused, so a place in the log (a view's top line, a
// selection's end) can be kept as a number across drops.
class LineRing {
public:
    static constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

    LineRing() = default;
    LineRing(size_t maxLines, size_t maxCharacters);

    // At least 1; lowering a bound drops the oldest lines past it at once.
    void SetMaxLines(size_t maxLines);
    void SetMaxCharacters(size_t maxCharacters);
    size_t MaxLines() const { return m_maxLines; }
    size_t MaxCharacters() const { return m_maxCharacters; }

    void Add(const char* text, size_t length);
    void Add(const std::string& line) { Add(line.data(), line.size()); }
    // Puts `lines` in place of `count` lines from `index` (an operator's edit): the lines after them
    // move up or down by the difference in number, then the oldest go as the bounds require, never the
    // newest. Costs the whole text, so it is for edits at a person's pace, not for a stream.
    void Replace(size_t index, size_t count, const std::vector<std::string>& lines);

    size_t Count() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    // Line ends included.
    size_t Characters() const { return m_textUsed + m_count; }
    // Index 0 is the oldest line held. Out of range: nothing appended, the empty text returned.
    std::string Line(size_t index) const;
    size_t Length(size_t index) const;
    void AppendLine(size_t index, std::string& to) const;
    // The line as at most two pieces, the second empty unless the line wraps round the buffer's end.
    struct Pieces {
        const char* first = nullptr;
        size_t firstLength = 0;
        const char* second = nullptr;
        size_t secondLength = 0;
    };
    Pieces LinePieces(size_t index) const;

    // The number of the oldest line held (also the count of lines dropped so far), and the number the
    // next line will get.
    uint64_t FirstNumber() const { return m_firstNumber; }
    uint64_t EndNumber() const { return m_firstNumber + m_count; }
    // The index of a numbered line, or nothing when it was dropped or is not there yet.
    std::optional<size_t> IndexOf(uint64_t number) const;

private:
    struct Entry {
        size_t start = 0;  // offset in m_text
        size_t length = 0;
    };

    // Positions wrap by a subtraction: a division per line costs more than the rest of adding it.
    static size_t Wrap(size_t position, size_t size) { return position >= size ? position - size : position; }
    const Entry& At(size_t index) const { return m_entries[Wrap(m_entryHead + index, m_entries.size())]; }
    void DropOldest();
    // Drops the oldest lines until within both, keeping at least `keep`.
    void TrimTo(size_t lines, size_t characters, size_t keep);
    void EnsureTextRoom(size_t length);
    void EnsureEntryRoom();

    size_t m_maxLines = kUnbounded;
    size_t m_maxCharacters = kUnbounded;

    std::unique_ptr<char[]> m_text;
    size_t m_textCapacity = 0;
    size_t m_textHead = 0;  // where the oldest line starts
    size_t m_textUsed = 0;  // line ends not stored
    // Where the next line goes. Kept rather than summed from head and count: right after a drop has
    // stored those, GCC 14 loads both in one vector load, which waits for the stores to land in the cache.
    size_t m_textTail = 0;

    std::vector<Entry> m_entries;
    size_t m_entryHead = 0;
    size_t m_entryTail = 0;  // as m_textTail
    size_t m_count = 0;
    uint64_t m_firstNumber = 0;
};
