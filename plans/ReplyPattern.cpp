/*
 * Splits a pattern at its stars once, in the constructor, so that matching only reads the prepared
 * pieces. Matches checks the fixed start, walks the middle parts with a position that only moves
 * forward, then compares the tail with the end of the text. PatternFault counts over the raw
 * pattern and builds no masks.
 */
#include "plans/ReplyPattern.h"

#include <algorithm>

#include "plans/Joined.h"

ReplyPattern::ReplyPattern(std::string_view pattern) {
    const size_t firstStar = pattern.find('*');
    if (firstStar == std::string_view::npos) {
        m_first = std::string(pattern);
        return;
    }
    m_hasStar = true;
    const size_t lastStar = pattern.rfind('*');
    m_first = std::string(pattern.substr(0, firstStar));
    m_last = std::string(pattern.substr(lastStar + 1));
    // "ab*c?*d" gives the start "ab", the tail "d" and one middle part, "c?". With a single star
    // the loop does not run.
    for (size_t at = firstStar + 1; at < lastStar;) {
        size_t star = pattern.find('*', at);
        // Neighbouring stars leave nothing between them. Skipping that keeps every part non-empty,
        // which Find needs for its size() - 1.
        if (star > at) {
            Part part;
            part.text = std::string(pattern.substr(at, star - at));
            part.words = (part.text.size() + 63) / 64;
            for (const char c : part.text)
                if (c != '?') part.bytes += c;
            // Find looks bytes up by binary search, so they must be sorted; a byte's index is also
            // its mask row.
            std::sort(part.bytes.begin(), part.bytes.end());
            part.bytes.erase(std::unique(part.bytes.begin(), part.bytes.end()), part.bytes.end());
            const size_t rows = part.bytes.size() + 1;
            part.masks.assign(rows * part.words, 0);
            for (size_t j = 0; j < part.text.size(); ++j) {
                const uint64_t bit = uint64_t{1} << (j % 64);
                if (part.text[j] == '?') {
                    // "?" accepts bytes the part does not hold too, so its bit goes into the last
                    // row as well. For "c?" the row of "c" is binary 11 and the last row 10.
                    for (size_t row = 0; row < rows; ++row) part.masks[row * part.words + j / 64] |= bit;
                } else {
                    const size_t row = part.bytes.find(part.text[j]);
                    part.masks[row * part.words + j / 64] |= bit;
                }
            }
            m_middle.push_back(std::move(part));
        }
        at = star + 1;
    }
}

size_t ReplyPattern::Footprint() const {
    size_t bytes = sizeof *this + m_first.capacity() + m_last.capacity() + m_middle.capacity() * sizeof(Part);
    for (const Part& part : m_middle)
        bytes += part.text.capacity() + part.bytes.capacity() + part.masks.capacity() * sizeof(uint64_t);
    return bytes;
}

// The caller makes sure that at + part.size() stays within the text; it is not checked here.
bool ReplyPattern::MatchesAt(const std::string& part, std::string_view text, size_t at) {
    for (size_t j = 0; j < part.size(); ++j)
        if (part[j] != '?' && part[j] != text[at + j]) return false;
    return true;
}

// Shift-and: bit j of the state says the last j + 1 characters read match the part's first j + 1.
// Returns where the earliest whole match ends, or npos.
size_t ReplyPattern::Find(const Part& part, std::string_view text, size_t from) {
    const size_t words = part.words;
    const size_t lastWord = (part.text.size() - 1) / 64;
    const uint64_t lastBit = uint64_t{1} << ((part.text.size() - 1) % 64);
    // A part holds at most 256 distinct bytes, so the look-up is a bounded cost per character.
    const auto row = [&part, words](char c) {
        const auto at = std::lower_bound(part.bytes.begin(), part.bytes.end(), c);
        const size_t r =
            at != part.bytes.end() && *at == c ? size_t(at - part.bytes.begin()) : part.bytes.size();
        return &part.masks[r * words];
    };
    if (words == 1) {
        uint64_t state = 0;
        // "c?" in "xcd": the state goes 0, 1, 2; 2 is lastBit, so the result is 3.
        for (size_t i = from; i < text.size(); ++i) {
            state = ((state << 1) | 1) & *row(text[i]);
            if (state & lastBit) return i + 1;
        }
        return std::string_view::npos;
    }
    std::vector<uint64_t> state(words, 0);
    for (size_t i = from; i < text.size(); ++i) {
        const uint64_t* mask = row(text[i]);
        uint64_t carry = 1;
        for (size_t w = 0; w < words; ++w) {
            const uint64_t next = (state[w] << 1) | carry;
            // Taken before state[w] is overwritten: the top bit moves into the next word, so a
            // match can run past 64 characters.
            carry = state[w] >> 63;
            state[w] = next & mask[w];
        }
        if (state[lastWord] & lastBit) return i + 1;
    }
    return std::string_view::npos;
}

bool ReplyPattern::Matches(std::string_view text) const {
    if (!m_hasStar) return text.size() == m_first.size() && MatchesAt(m_first, text, 0);
    if (text.size() < m_first.size() || !MatchesAt(m_first, text, 0)) return false;
    size_t at = m_first.size();
    for (const Part& part : m_middle) {
        // The search resumes where the last part ended, so parts never share characters.
        at = Find(part, text, at);
        if (at == std::string_view::npos) return false;
    }
    // The length test comes first: it keeps the tail off characters already used ("ab*b" does not
    // match "ab") and the subtraction after it from wrapping.
    return text.size() - at >= m_last.size() && MatchesAt(m_last, text, text.size() - m_last.size());
}

std::string PatternFault(std::string_view pattern, size_t longestText) {
    size_t fixed = 0;
    size_t parts = 0;
    bool inPart = false;
    for (const char c : pattern) {
        if (c == '*') {
            inPart = false;
            continue;
        }
        // "?" counts too, as it takes up one character.
        ++fixed;
        if (!inPart) ++parts;
        inPart = true;
    }
    if (fixed > longestText)
        return Joined("the pattern needs ", fixed, " characters, more than a frame holds (", longestText,
                      ")");
    if (parts > ReplyPattern::kMostParts)
        return Joined("the pattern has ", parts, " parts between its \"*\", more than ",
                      ReplyPattern::kMostParts);
    return {};
}

bool MatchesPattern(std::string_view pattern, std::string_view text) {
    return ReplyPattern(pattern).Matches(text);
}
