#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Every value the trace holds with the wall-clock millisecond it arrived at, the oldest dropped beyond a
// depth, and the marks (board lost and back, port opened and closed) at their times.
//
// Values are kept in chunks: the values as int32, their times as 16-bit offsets from the chunk's base
// time, and per block of 64 values the minimum, maximum, sum and sum of squares, so that drawing and
// statistics cost as many blocks as they cover, not values. About 6.5 bytes a value in all. A chunk ends
// when it is full or when a time no longer fits its offsets.
class TraceHistory {
public:
    static constexpr uint64_t kDefaultDepth = 10'000'000;
    static constexpr uint64_t kMinDepth = 1'000'000;
    static constexpr uint64_t kMaxDepth = 100'000'000;
    static constexpr size_t kBlock = 64;
    static constexpr size_t kChunk = 4096;
    static constexpr size_t kMaxMarks = 10'000;

    // The sums of a run of values; `sumSquares` is exact for any run of int32 the history can hold.
    struct Aggregate {
        uint64_t count = 0;
        int32_t min = INT32_MAX;
        int32_t max = INT32_MIN;
        int64_t sum = 0;
        __int128 sumSquares = 0;
        void Add(int32_t v) {
            ++count;
            min = v < min ? v : min;
            max = v > max ? v : max;
            sum += v;
            sumSquares += static_cast<__int128>(int64_t{v} * v);
        }
        void Add(const Aggregate& a) {
            AddExtremes(a);
            sum += a.sum;
            sumSquares += a.sumSquares;
        }
        // The count and extremes alone, for drawing, which needs no sums.
        void AddExtremes(const Aggregate& a) {
            count += a.count;
            min = a.min < min ? a.min : min;
            max = a.max > max ? a.max : max;
        }
        void Add(const Aggregate& a, bool sums) { sums ? Add(a) : AddExtremes(a); }
    };

    enum class MarkKind { BoardLost, BoardBack, PortOpened, PortClosed, Other };
    // The kind a mark's text tells: "board lost: ttyACM0" is BoardLost, as in a recording's rows.
    static MarkKind KindOf(std::string_view text);
    struct Mark {
        int64_t unixMs = 0;
        MarkKind kind = MarkKind::Other;
        std::string text;
    };

    explicit TraceHistory(uint64_t depth = kDefaultDepth);

    // A wall clock set back does not take the times back: such a value takes the newest time so far, so
    // the times stay in order. Inline, as a fast board brings millions a second: a block's sums are
    // worked out once it is full, a chunk's once it is closed.
    void Add(int32_t value, int64_t unixMs) {
        if (unixMs < m_newest) unixMs = m_newest;
        Chunk* c = m_tail;
        if (!c || c->Size() == kChunk || unixMs - c->base > UINT16_MAX) c = Open(unixMs);
        m_newest = unixMs;
        c->values.push_back(value);
        c->offsets.push_back(static_cast<uint16_t>(unixMs - c->base));
        if ((c->Size() & (kBlock - 1)) == 0) SealBlock(*c);
        ++m_total;
        if (m_count < m_depth)
            ++m_count;
        else if (First() >= m_frontEnd)
            DropOldest();
    }
    void AddMark(MarkKind kind, std::string text, int64_t unixMs);
    // Clamped to kMinDepth..kMaxDepth; a smaller depth drops the oldest at once.
    void SetDepth(uint64_t depth);
    uint64_t Depth() const { return m_depth; }
    void Clear();

    // Values are numbered from the first the history ever took: First() is the oldest still held.
    uint64_t First() const { return m_total - m_count; }
    uint64_t End() const { return m_total; }
    uint64_t Count() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    // Index must lie in First()..End()-1.
    int32_t Value(uint64_t index) const;
    int64_t Time(uint64_t index) const;
    // The first index whose time is at or after `unixMs` (End() when none).
    uint64_t LowerBound(int64_t unixMs) const;
    // The same for a time the view worked out, rounded up to its millisecond: any number, however far
    // a pan or zoom took it, NaN the end.
    uint64_t LowerBound(double unixMs) const {
        if (!(unixMs < 9.0e18)) return End();
        if (!(unixMs > -9.0e18)) return First();
        return LowerBound(static_cast<int64_t>(std::ceil(unixMs)));
    }
    // Values [from, to) summed through the blocks, only the ends value by value. With `sums` false only
    // count, min and max are filled, for drawing.
    Aggregate Over(uint64_t from, uint64_t to, bool sums = true) const;
    const std::deque<Mark>& Marks() const { return m_marks; }
    // The newest time of a value or a mark; none before either.
    std::optional<int64_t> NewestMs() const {
        return m_newest == INT64_MIN ? std::nullopt : std::optional<int64_t>(m_newest);
    }
    // When the history began: the origin of its elapsed times.
    int64_t OriginMs() const { return m_origin; }
    void SetOriginMs(int64_t unixMs) { m_origin = unixMs; }
    // What the values and their drawing aids hold on the heap.
    size_t BytesHeld() const;

private:
    struct Chunk {
        uint64_t first = 0;  // index of values[0]
        int64_t base = 0;
        std::vector<int32_t> values;
        std::vector<uint16_t> offsets;
        std::vector<Aggregate> blocks;  // of the full blocks
        Aggregate whole;                // once closed
        bool closed = false;
        int64_t TimeAt(size_t k) const { return base + offsets[k]; }
        size_t Size() const { return values.size(); }
    };
    // The chunk holding index, by its first index.
    size_t ChunkOf(uint64_t index) const;
    void DropOldest();
    // A new chunk for a value at `unixMs`, the one before it closed.
    Chunk* Open(int64_t unixMs);
    static void SealBlock(Chunk& c);
    void Close(Chunk& c);
    Aggregate OverChunk(const Chunk& c, size_t from, size_t to, bool sums) const;

    std::deque<std::unique_ptr<Chunk>> m_chunks;
    Chunk* m_tail = nullptr;
    // The index after the oldest chunk's last value: once First() reaches it, that chunk goes.
    uint64_t m_frontEnd = 0;
    std::deque<Mark> m_marks;
    uint64_t m_depth = kDefaultDepth;
    uint64_t m_total = 0;
    uint64_t m_count = 0;
    int64_t m_newest = INT64_MIN;
    int64_t m_origin = 0;
};
