// Input layout: byte 0 gives how many chunk-length bytes follow (mod 32); the rest is the byte stream,
// cut into chunks of those lengths, the last chunk taking whatever remains.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/ReplyFramer.h"

namespace {

// Shared by the reference and the checks below, so both sides are held to the framer's own limit.
constexpr size_t kMax = ReplyFramer::kMaxFrameLength;

struct Frame {
    std::string text;
    bool truncated;
    bool operator==(const Frame&) const = default;
};

// pendingAfterChunk gets one entry per chunk, so it compares entry by entry only between runs over
// the same cuts. For different cuts just the last entries correspond.
struct Result {
    std::vector<Frame> frames;
    std::vector<size_t> pendingAfterChunk;
    bool operator==(const Result&) const = default;
};

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_reply_framer: %s\n", what);
    std::abort();
}

// Byte-at-a-time restatement of the framing rules, keeping the whole raw frame so truncation is
// decided from its true length rather than from the framer's bounded buffer.
class ReferenceFramer {
public:
    // Bytes outside a frame are dropped until a '#', while a '#' inside an open frame is ordinary
    // text: "xx#A#B\r" gives the single frame "#A#B". An open frame carries over to the next call.
    void Feed(const std::string& chunk, std::vector<Frame>& out) {
        for (char c : chunk) {
            if (!m_open) {
                if (c == '#') {
                    m_open = true;
                    m_raw = "#";
                }
            } else if (c == '\r') {
                // A raw frame of exactly kMax bytes is whole; one byte more sets the flag, and the
                // text keeps the first kMax bytes. The CR is in neither count.
                out.push_back({m_raw.substr(0, kMax), m_raw.size() > kMax});
                m_open = false;
            } else {
                m_raw += c;
            }
        }
    }
    // The opening '#' counts, so an open frame reports at least 1. m_raw keeps its old text after
    // a CR, which is why m_open decides.
    size_t Pending() const { return m_open ? std::min(m_raw.size(), kMax) : 0; }

private:
    std::string m_raw;
    bool m_open = false;
};

// `inPlace`: each chunk is a buffer of its own that the framer may write, as the port's is.
Result RunFramer(const std::vector<std::string>& chunks, bool inPlace) {
    // One framer serves the whole run, so a frame may begin in one chunk and end in a later one.
    ReplyFramer framer;
    Result result;
    for (const std::string& given : chunks) {
        // A fresh copy per chunk keeps in-place writes away from the input, which the reference
        // and later runs read again.
        std::string writable = given;
        const auto feed = [&](auto&& sink) {
            if (inPlace)
                framer.Feed(writable.data(), writable.size(), sink);
            else
                framer.Feed(given.data(), given.size(), sink);
        };
        feed([&](const ReplyFramer::Frame& frame) {
            // The length is checked first because the next check uses it as an index into the
            // text.
            if (frame.length > kMax) Fail("frame longer than the limit");
            if (frame.text[frame.length] != '\0') Fail("text not terminated at its length");
            if (frame.text[0] != '#') Fail("frame does not start with #");
            // memchr covers the full length, so a CR behind a NUL byte is found too.
            if (std::memchr(frame.text, '\r', frame.length)) Fail("frame holds a CR");
            if (frame.truncated && frame.length != kMax) Fail("truncated frame shorter than the limit");
            // The text is copied because it may lie in a buffer that ends with this chunk, and by
            // length so that NUL bytes survive.
            result.frames.push_back({std::string(frame.text, frame.length), frame.truncated});
        });
        if (framer.Pending() > kMax) Fail("Pending() above the limit");
        result.pendingAfterChunk.push_back(framer.Pending());
    }
    return result;
}

Result RunReference(const std::vector<std::string>& chunks) {
    ReferenceFramer reference;
    Result result;
    for (const std::string& chunk : chunks) {
        reference.Feed(chunk, result.frames);
        result.pendingAfterChunk.push_back(reference.Pending());
    }
    return result;
}

void CheckAgainstReference(const std::vector<std::string>& chunks, bool inPlace) {
    const Result actual = RunFramer(chunks, inPlace);
    const Result expected = RunReference(chunks);
    // With equal counts, index i below is valid in both lists.
    if (actual.frames.size() != expected.frames.size()) Fail("frame count differs from the reference");
    for (size_t i = 0; i < actual.frames.size(); ++i) {
        if (actual.frames[i].text != expected.frames[i].text) Fail("frame text differs from the reference");
        if (actual.frames[i].truncated != expected.frames[i].truncated)
            Fail("truncated flag differs from the reference (raw length vs limit)");
    }
    if (actual.pendingAfterChunk != expected.pendingAfterChunk) Fail("Pending() differs from the reference");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // Capped by the bytes that exist: a first byte of 35 asks for 3 lengths, and with size 10
    // leaves a stream of 6 bytes. With size 2 and a first byte of 5, one length and an empty
    // stream remain.
    const size_t splits = std::min<size_t>(data[0] % 32, size - 1);
    const uint8_t* lengths = data + 1;
    const char* stream = reinterpret_cast<const char*>(data + 1 + splits);
    size_t left = size - 1 - splits;

    std::vector<std::string> chunks;
    for (size_t i = 0; i < splits; ++i) {
        // A length of 0, or one met after the stream has run out, gives an empty chunk, which is
        // fed like the others.
        const size_t n = std::min<size_t>(lengths[i], left);
        chunks.emplace_back(stream, n);
        stream += n;
        left -= n;
    }
    // Added even when empty, so there is at least one chunk and back() below has an element.
    chunks.emplace_back(stream, left);

    std::string whole;
    for (const std::string& chunk : chunks) whole += chunk;

    for (const bool inPlace : {false, true}) {
        CheckAgainstReference(chunks, inPlace);
        CheckAgainstReference({whole}, inPlace);
    }

    // Every byte counts, NUL included, so any stream frames alike however it is cut.
    const Result split = RunFramer(chunks, true);
    // Differs from the split run in both cut and buffer kind, so one comparison covers both.
    const Result single = RunFramer({whole}, false);
    if (split.frames != single.frames) Fail("chunking changed the frames");
    if (split.pendingAfterChunk.back() != single.pendingAfterChunk.back())
        Fail("chunking changed the final Pending()");
    return 0;
}
