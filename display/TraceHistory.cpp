/*
 * Stores the trace in chunks and answers lookups by index, by time and over ranges. Add fills the
 * tail chunk, seals a block at every 64th value and calls Open when the chunk is full or its
 * offsets run out; Open closes the old tail, whose totals are then final. Dropping moves First()
 * forward value by value, while memory goes a whole chunk at a time, so the front chunk may still
 * contain values that no longer count. Lookups are binary searches that rely on times never
 * running backwards.
 */
#include "display/TraceHistory.h"

#include <algorithm>

TraceHistory::TraceHistory(uint64_t depth) {
    SetDepth(depth);
}

void TraceHistory::SealBlock(Chunk& c) {
    Aggregate a;
    // Runs just as the size reaches a multiple of the block, so the last 64 values are the block:
    // at size 128 it covers 64 to 127.
    const int32_t* v = c.values.data() + (c.Size() - kBlock);
    int32_t lo = v[0], hi = v[0];
    int64_t sum = 0;
    __int128 squares = 0;
    for (size_t k = 0; k < kBlock; ++k) {
        lo = std::min(lo, v[k]);
        hi = std::max(hi, v[k]);
        sum += v[k];
        squares += int64_t{v[k]} * v[k];
    }
    a.count = kBlock;
    a.min = lo;
    a.max = hi;
    a.sum = sum;
    a.sumSquares = squares;
    c.blocks.push_back(a);
}

void TraceHistory::Close(Chunk& c) {
    Aggregate whole;
    for (const Aggregate& b : c.blocks) whole.Add(b);
    // Values after the last full block have no aggregate yet: of 150 values, two blocks cover 128
    // and the other 22 are added singly.
    for (size_t k = c.blocks.size() * kBlock; k < c.Size(); ++k) whole.Add(c.values[k]);
    c.whole = whole;
    c.closed = true;
    if (c.Size() < kChunk) {
        // Closed early by a slow stream: give back what it will never fill.
        c.values.shrink_to_fit();
        c.offsets.shrink_to_fit();
        c.blocks.shrink_to_fit();
    }
}

TraceHistory::Chunk* TraceHistory::Open(int64_t unixMs) {
    // Zero stands for an origin not yet set, so one given by SetOriginMs or by an earlier mark is
    // kept.
    if (m_total == 0 && m_origin == 0) m_origin = unixMs;
    if (m_tail) Close(*m_tail);
    auto fresh = std::make_unique<Chunk>();
    fresh->first = m_total;
    fresh->base = unixMs;
    fresh->values.reserve(kChunk);
    fresh->offsets.reserve(kChunk);
    fresh->blocks.reserve(kChunk / kBlock);
    m_tail = fresh.get();
    m_chunks.push_back(std::move(fresh));
    // With a single chunk the limit is out of reach, so Add never tries to drop the chunk it is
    // filling. With more, the front one is closed and its end no longer moves.
    m_frontEnd = m_chunks.size() > 1 ? m_chunks.front()->first + m_chunks.front()->Size() : UINT64_MAX;
    return m_tail;
}

void TraceHistory::DropOldest() {
    // Comes first because First() is worked out from the count, and the loop below compares
    // against it.
    m_count = std::min(m_count, m_depth);
    // A chunk goes once none of its values is held; the newest stays, however few it holds.
    while (m_chunks.size() > 1 && m_chunks.front()->first + m_chunks.front()->Size() <= First())
        m_chunks.pop_front();
    m_frontEnd = m_chunks.size() > 1 ? m_chunks.front()->first + m_chunks.front()->Size() : UINT64_MAX;
    // Marks older than every value held have nothing left to mark.
    if (m_count > 0) {
        const int64_t oldest = Time(First());
        while (!m_marks.empty() && m_marks.front().unixMs < oldest) m_marks.pop_front();
    }
}

void TraceHistory::AddMark(MarkKind kind, std::string text, int64_t unixMs) {
    // Marks and values share the newest time, so a value added later cannot be placed before this
    // mark.
    unixMs = std::max(unixMs, m_newest);
    m_newest = unixMs;
    if (m_total == 0 && m_marks.empty() && m_origin == 0) m_origin = unixMs;
    m_marks.push_back({unixMs, kind, std::move(text)});
    if (m_marks.size() > kMaxMarks) m_marks.pop_front();
}

void TraceHistory::SetDepth(uint64_t depth) {
    m_depth = std::clamp(depth, kMinDepth, kMaxDepth);
    if (m_count > m_depth) DropOldest();
}

void TraceHistory::Clear() {
    m_chunks.clear();
    // The tail points into the chunks just freed; left as it was, the next Add would write through
    // it.
    m_tail = nullptr;
    m_frontEnd = 0;
    m_marks.clear();
    m_total = m_count = 0;
    m_newest = INT64_MIN;
    m_origin = 0;
}

size_t TraceHistory::ChunkOf(uint64_t index) const {
    // Skips chunks that end at or before the index. With 4096 values in the first chunk, index
    // 4096 passes it and lands in the second.
    const auto it = std::partition_point(m_chunks.begin(), m_chunks.end(),
                                         [&](const auto& c) { return c->first + c->Size() <= index; });
    return static_cast<size_t>(it - m_chunks.begin());
}

int32_t TraceHistory::Value(uint64_t index) const {
    const Chunk& c = *m_chunks[ChunkOf(index)];
    return c.values[index - c.first];
}

int64_t TraceHistory::Time(uint64_t index) const {
    const Chunk& c = *m_chunks[ChunkOf(index)];
    return c.TimeAt(index - c.first);
}

uint64_t TraceHistory::LowerBound(int64_t unixMs) const {
    const auto it = std::partition_point(m_chunks.begin(), m_chunks.end(),
                                         [&](const auto& c) { return c->TimeAt(c->Size() - 1) < unixMs; });
    if (it == m_chunks.end()) return End();
    const Chunk& c = **it;
    // Zero or less means the whole chunk is late enough. Otherwise the cast to 16 bits loses
    // nothing, as the chunk's last time is at or after the one sought.
    const int64_t offset = unixMs - c.base;
    size_t k = 0;
    if (offset > 0)
        k = static_cast<size_t>(
            std::lower_bound(c.offsets.begin(), c.offsets.end(), static_cast<uint16_t>(offset)) -
            c.offsets.begin());
    // The front chunk may begin with values already dropped.
    return std::max(c.first + k, First());
}

TraceHistory::Aggregate TraceHistory::OverChunk(const Chunk& c, size_t from, size_t to, bool sums) const {
    Aggregate a;
    if (from >= to) return a;
    if (from == 0 && to == c.Size() && c.closed) return c.whole;
    const auto values = [&](size_t a0, size_t a1) {
        if (sums) {
            for (size_t k = a0; k < a1; ++k) a.Add(c.values[k]);
        } else {
            int32_t lo = a.min, hi = a.max;
            for (size_t k = a0; k < a1; ++k) {
                lo = std::min(lo, c.values[k]);
                hi = std::max(hi, c.values[k]);
            }
            a.min = lo;
            a.max = hi;
            a.count += a1 - a0;
        }
    };
    // Rounds the start up and the end down to whole blocks: for 10 to 200, blocks 1 and 2 are
    // taken ready-made, and 10 to 63 and 192 to 199 are read singly. A range such as 10 to 60
    // holds no whole block and is read through.
    const size_t firstBlock = (from + kBlock - 1) / kBlock;
    const size_t lastBlock = std::min(to / kBlock, c.blocks.size());
    if (firstBlock >= lastBlock) {
        values(from, to);
        return a;
    }
    values(from, firstBlock * kBlock);
    for (size_t b = firstBlock; b < lastBlock; ++b) a.Add(c.blocks[b], sums);
    values(lastBlock * kBlock, to);
    return a;
}

TraceHistory::Aggregate TraceHistory::Over(uint64_t from, uint64_t to, bool sums) const {
    from = std::max(from, First());
    to = std::min(to, End());
    Aggregate a;
    if (from >= to) return a;
    for (size_t i = ChunkOf(from); i < m_chunks.size() && m_chunks[i]->first < to; ++i) {
        const Chunk& c = *m_chunks[i];
        // Non-zero in the first chunk visited at most; later ones are taken from their start.
        const size_t a0 = from > c.first ? static_cast<size_t>(from - c.first) : 0;
        const size_t a1 = static_cast<size_t>(std::min<uint64_t>(to - c.first, c.Size()));
        const Aggregate part = OverChunk(c, a0, a1, sums);
        a.Add(part, sums);
    }
    return a;
}

size_t TraceHistory::BytesHeld() const {
    size_t bytes = m_chunks.size() * (sizeof(Chunk) + sizeof(void*));
    for (const auto& c : m_chunks)
        bytes += c->values.capacity() * sizeof(int32_t) + c->offsets.capacity() * sizeof(uint16_t) +
                 c->blocks.capacity() * sizeof(Aggregate);
    for (const Mark& m : m_marks) bytes += sizeof(Mark) + m.text.capacity();
    return bytes;
}

TraceHistory::MarkKind TraceHistory::KindOf(std::string_view text) {
    if (text.starts_with("board lost")) return MarkKind::BoardLost;
    if (text.starts_with("board back")) return MarkKind::BoardBack;
    if (text.starts_with("port opened")) return MarkKind::PortOpened;
    if (text.starts_with("port closed")) return MarkKind::PortClosed;
    return MarkKind::Other;
}
