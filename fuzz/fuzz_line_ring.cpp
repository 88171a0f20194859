// The log's line ring against a plain list of lines: the input is a series of operations (add a line of
// some length, replace some lines as an edit does, lower or raise a bound), and after each the ring must hold
// exactly the lines the list does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "display/LineRing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t maxLines = 1 + (size > 0 ? data[0] % 64 : 0);
    size_t maxCharacters = 1 + (size > 1 ? data[1] * 4 : 0);
    LineRing ring(maxLines, maxCharacters);
    std::deque<std::string> lines;
    size_t characters = 0;
    const auto trim = [&](size_t keep) {
        while (lines.size() > keep && (lines.size() > maxLines || characters > maxCharacters)) {
            characters -= lines.front().size() + 1;
            lines.pop_front();
        }
    };
    for (size_t i = 2; i + 1 < size; i += 2) {
        const uint8_t op = data[i];
        const uint8_t arg = data[i + 1];
        if (op >= 0xE0 && op < 0xF0 && !lines.empty()) {
            const size_t index = arg % lines.size();
            const size_t count = (op & 3u) % (lines.size() - index + 1);
            std::vector<std::string> with((op >> 2) & 3u, std::string(arg / 2u, 'R'));
            for (size_t k = 0; k < count; ++k) characters -= lines[index + k].size() + 1;
            if (count > 0)
                lines.erase(lines.begin() + static_cast<long>(index),
                            lines.begin() + static_cast<long>(index + count));
            for (const std::string& line : with) characters += line.size() + 1;
            // Empty ranges are skipped: inserting one into the middle of a deque emptied a neighbouring
            // line here (libstdc++), which the ring was then blamed for.
            if (!with.empty())
                lines.insert(lines.begin() + static_cast<long>(index), with.begin(), with.end());
            trim(1);
            ring.Replace(index, count, with);
        } else if (op < 0xF0) {
            // A line of up to twice the longest bound, so some lines are past it.
            std::string line(static_cast<size_t>(arg) * 4 + op % 4, static_cast<char>('a' + i % 26));
            lines.push_back(line);
            characters += line.size() + 1;
            trim(1);
            ring.Add(line);
        } else if (op < 0xF8) {
            maxLines = 1 + arg % 64;
            trim(1);
            ring.SetMaxLines(maxLines);
        } else {
            maxCharacters = 1 + static_cast<size_t>(arg) * 4;
            trim(1);
            ring.SetMaxCharacters(maxCharacters);
        }
        if (ring.Count() != lines.size() || ring.Characters() != characters) std::abort();
        for (size_t k = 0; k < lines.size(); ++k)
            if (ring.Line(k) != lines[k]) std::abort();
        if (ring.EndNumber() - ring.FirstNumber() != lines.size()) std::abort();
    }
    return 0;
}
