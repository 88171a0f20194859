#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

// Which way a line of the timed log went: a command frame the console wrote, a reply frame it received,
// or a mark of what happened to the line (the board lost or back, the port opened or closed).
enum class Direction : uint8_t { Sent, Received, Mark };

// Every frame both ways with its time, the oldest dropped beyond a depth. Lines are numbered from 0 in
// the order they came; a number stays with its line while older ones go. The bytes of all lines are
// kept in one arena, so a short frame costs its bytes and a fixed record, not an allocation of its own.
class TimedLog {
public:
    static constexpr size_t kDefaultDepth = 1'000'000;
    static constexpr size_t kMaxDepth = 10'000'000;
    // A line's bytes beyond this are not kept; frames are far shorter.
    static constexpr size_t kMaxLineBytes = 64 * 1024;

    struct Line {
        Direction direction = Direction::Mark;
        std::string_view bytes;    // valid until the next Add or SetDepth
        int64_t unixMs = 0;        // the wall clock, as the recording's row has it
        int64_t sinceStartMs = 0;  // the steady clock since the console started
    };

    void Add(Direction direction, std::string_view bytes, int64_t unixMs, int64_t sinceStartMs);

    size_t Size() const { return m_entries.size(); }
    bool Empty() const { return m_entries.empty(); }
    // The number of the oldest line held, and the one after the newest.
    uint64_t FirstNumber() const { return m_first; }
    uint64_t EndNumber() const { return m_first + m_entries.size(); }
    bool Holds(uint64_t number) const { return number >= m_first && number < EndNumber(); }
    // The line of a number held.
    Line At(uint64_t number) const;

    // Clamped to 1..kMaxDepth; lines beyond a smaller depth go at once, the oldest first.
    void SetDepth(size_t depth);
    size_t Depth() const { return m_depth; }

    // What the lines take in memory: their records and the arena's room.
    size_t MemoryBytes() const;

private:
    struct Entry {
        // Where the bytes start, counted over every byte ever added, with the direction in the top bits.
        uint64_t offsetAndDirection = 0;
        int64_t unixMs = 0;
        int64_t sinceStartMs = 0;
    };
    static constexpr int kDirectionShift = 62;
    static uint64_t OffsetOf(const Entry& entry) {
        return entry.offsetAndDirection & ((uint64_t{1} << kDirectionShift) - 1);
    }
    void DropOldest();

    std::deque<Entry> m_entries;
    std::vector<char> m_arena;
    // The count of bytes dropped from the arena's front, and of all bytes added.
    uint64_t m_arenaBase = 0;
    uint64_t m_added = 0;
    uint64_t m_first = 0;
    size_t m_depth = kDefaultDepth;
};
