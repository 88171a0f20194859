// The timed log against a plain list of lines, and its search against a direct one: the input is a series
// of operations (add a line, long ones spanning the 1 MiB blocks, lower or raise the depth, search with a
// pattern taken from the input, as a substring or an RE2 expression), and after each the log must hold
// exactly the lines the list does, and a substring search find exactly the lines that hold it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>

#include "display/LogSearch.h"
#include "display/TimedLog.h"

namespace {
struct Kept {
    std::string bytes;
    int64_t ms;
};

void Check(const TimedLog& log, const std::deque<Kept>& lines) {
    if (log.Size() != lines.size()) std::abort();
    size_t bytes = 0;
    for (size_t k = 0; k < lines.size(); ++k) {
        const TimedLog::Line line = log.At(log.FirstNumber() + k);
        if (line.bytes != lines[k].bytes || line.unixMs != lines[k].ms) std::abort();
        bytes += lines[k].bytes.size();
    }
    if (bytes != log.Bytes()) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TimedLog log;
    std::deque<Kept> lines;
    const auto trim = [&] {
        size_t bytes = 0;
        for (const Kept& k : lines) bytes += k.bytes.size();
        while (lines.size() > log.Depth() || (lines.size() > 1 && bytes > log.MaxBytes())) {
            bytes -= lines.front().bytes.size();
            lines.pop_front();
        }
    };
    log.SetDepth(1 + (size > 0 ? data[0] % 64 : 0));
    int64_t ms = 0;
    for (size_t i = 1; i + 1 < size;) {
        const uint8_t op = data[i];
        const uint8_t arg = data[i + 1];
        i += 2;
        if (op < 0xC0) {
            // The next `arg % 16` bytes of the input as a frame, or a long run of one byte.
            std::string bytes;
            if (op < 0xB0) {
                const size_t n = std::min<size_t>(arg % 16, size - i);
                bytes.assign(reinterpret_cast<const char*>(data + i), n);
                i += n;
            } else {
                bytes.assign(static_cast<size_t>(arg) * 600 + op, static_cast<char>(arg));
            }
            ms += op % 3;
            log.Add(static_cast<Direction>(op % 3), bytes, ms, ms);
            lines.push_back({bytes.substr(0, TimedLog::kMaxLineBytes), ms});
            trim();
        } else if (op < 0xE0) {
            log.SetDepth(arg % 8 == 0 ? static_cast<size_t>(arg) * 1000 : arg);
            trim();
        } else {
            const size_t n = std::min<size_t>(arg % 8, size - i);
            const std::string pattern(reinterpret_cast<const char*>(data + i), n);
            i += n;
            LogSearch search;
            search.SetQuery({pattern, (op & 1) != 0, (op & 2) != 0});
            search.Update(log, 1 + arg % 5);
            search.Update(log);
            if (!(op & 1) && (op & 2)) {
                size_t expected = 0;
                for (const Kept& k : lines)
                    if (!pattern.empty() && k.bytes.find(pattern) != std::string::npos) ++expected;
                if (search.Count() != expected) std::abort();
            }
            for (size_t k = 0; k < search.Count(); ++k)
                if (!search.Matcher().Matches(log.At(search.Match(k)).bytes)) std::abort();
        }
        Check(log, lines);
    }
    return 0;
}
