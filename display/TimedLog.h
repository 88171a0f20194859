#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>

// Which way a line of the timed log went: a command frame the console wrote, a reply frame it received,
// or a mark of what happened to the line (the board lost or back, the port opened or closed).
enum class Direction : uint8_t { Sent, Received, Mark };

// Every frame both ways with its time, the oldest dropped beyond a depth. Lines are numbered from 0 in
// the order they came; a number stays with its line while older ones go. The bytes of the lines are
// packed into blocks of 1 MiB, so a short frame costs its bytes and a fixed record, not an allocation of
// its own, and the oldest lines' memory goes a block at a time, with nothing moved.
class TimedLog {
public:
    static constexpr size_t kDefaultDepth = 1'000'000;
    static constexpr size_t kMaxDepth = 10'000'000;
    // A line's bytes beyond this are not kept; frames are far shorter.
    static constexpr size_t kMaxLineBytes = 65'535;
    // The frames' bytes held are bounded too, at this much a line of the depth: long frames (999
    // characters) fill it long before the depth, and the oldest go as they do at the depth.
    static constexpr size_t kBytesPerLineOfDepth = 48;

    struct Line {
        Direction direction = Direction::Mark;
        std::string_view bytes;    // valid while the line is held
        int64_t unixMs = 0;        // the wall clock, as the recording's row has it
        int64_t sinceStartMs = 0;  // the steady clock since the console started
        // A reply whose number went to the chart and the trace.
        bool carriesValue = false;
    };

    TimedLog();
    ~TimedLog();
    TimedLog(TimedLog&&) noexcept;
    TimedLog& operator=(TimedLog&&) noexcept;

    void Add(Direction direction, std::string_view bytes, int64_t unixMs, int64_t sinceStartMs,
             bool carriesValue = false);

    size_t Size() const { return m_entries.size(); }
    bool Empty() const { return m_entries.empty(); }
    // The number of the oldest line held, and the one after the newest.
    uint64_t FirstNumber() const { return m_first; }
    uint64_t EndNumber() const { return m_first + m_entries.size(); }
    bool Holds(uint64_t number) const { return number >= m_first && number < EndNumber(); }
    // A recording's row as a line: a reply (its frame starts with "#"), a frame the console wrote (its
    // "sent: " row, the frame's bytes read back from their pictures) or a mark (any other row).
    void AddRecordedRow(std::string_view frameField, int64_t unixMs, int64_t elapsedMs, bool carriesValue);

    // The line of a number held; an empty mark for any other.
    Line At(uint64_t number) const;
    // The first line held whose time is at or after `unixMs` (EndNumber() when none). The times are
    // taken to run forward, as they do unless the wall clock is set back.
    uint64_t LowerBoundTime(int64_t unixMs) const;
    // The line of the `ordinal`-th value (from 0) that arrived in the millisecond `unixMs`: how a value
    // of the trace, known by its time and its place among the values of that millisecond, finds its frame.
    std::optional<uint64_t> ValueLine(int64_t unixMs, uint64_t ordinal) const;

    // Clamped to 1..kMaxDepth; lines beyond a smaller depth, or beyond its bytes, go at once, the oldest
    // first.
    void SetDepth(size_t depth);
    size_t Depth() const { return m_depth; }
    // The frames' bytes held now, and at most (the newest line is kept whatever its length).
    size_t Bytes() const { return m_bytes; }
    size_t MaxBytes() const { return m_depth * kBytesPerLineOfDepth; }

    // What the lines take in memory: their records and their blocks.
    size_t MemoryBytes() const;

private:
    static constexpr size_t kBlockBits = 20;
    static constexpr size_t kBlockSize = size_t{1} << kBlockBits;
    // A line's place, packed: its offset in its block, its length, its direction and its block's
    // number, counted round in the bits left (far more blocks than are ever held at once).
    struct Entry {
        uint64_t place = 0;
        int64_t unixMs = 0;
        int64_t sinceStartMs = 0;
    };
    static constexpr int kLengthShift = kBlockBits;
    static constexpr int kDirectionShift = kLengthShift + 16;
    static constexpr int kValueShift = kDirectionShift + 2;
    static constexpr int kBlockShift = kValueShift + 1;
    static constexpr uint64_t kBlockNumbers = uint64_t{1} << (64 - kBlockShift);

    static size_t LengthOf(const Entry& entry) { return (entry.place >> kLengthShift) & 0xFFFF; }
    static uint64_t BlockOf(const Entry& entry) { return entry.place >> kBlockShift; }
    void DropOldest();
    void KeepWithinBounds();

    std::deque<Entry> m_entries;
    std::deque<std::unique_ptr<char[]>> m_blocks;
    // A block given back, kept for the next one needed, so a steady stream allocates none.
    std::unique_ptr<char[]> m_spare;
    // The number of the oldest block held, and the bytes used in the newest.
    uint64_t m_firstBlock = 0;
    size_t m_used = kBlockSize;
    size_t m_bytes = 0;
    uint64_t m_first = 0;
    size_t m_depth = kDefaultDepth;
};
