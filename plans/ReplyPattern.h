#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A reply pattern: "*" any run of characters, "?" any one, every other byte itself; it matches the
// whole frame text. Matching never backtracks: the part before the first "*" must begin the text,
// the part after the last "*" must end it, and each part between is taken at its earliest place after
// the one before, which finds a match whenever there is one. Each part is searched bit-parallel, so a
// match costs time linear in the text (times the part's length in 64-character words). A part keeps a
// mask only for the bytes it holds, so the memory grows with the pattern's length.
class ReplyPattern {
public:
    // Far more parts than a pattern written to tell replies apart needs.
    static constexpr size_t kMostParts = 100;

    explicit ReplyPattern(std::string_view pattern);
    bool Matches(std::string_view text) const;
    // Bytes held, for a cache of patterns to keep within its budget.
    size_t Footprint() const;

private:
    struct Part {
        std::string text;
        // The distinct bytes of the part other than "?", in order.
        std::string bytes;
        // Row r (bytes[r], or the last row for any other byte): bit j of word j / 64 is set when the
        // part's character j is that byte or "?".
        std::vector<uint64_t> masks;
        size_t words = 0;
    };
    static bool MatchesAt(const std::string& part, std::string_view text, size_t at);
    static size_t Find(const Part& part, std::string_view text, size_t from);

    bool m_hasStar = false;
    std::string m_first;
    std::string m_last;
    std::vector<Part> m_middle;
};

// Why no text of at most `longestText` bytes can match the pattern, or why it has too many parts; empty
// when it may match.
std::string PatternFault(std::string_view pattern, size_t longestText);

bool MatchesPattern(std::string_view pattern, std::string_view text);
