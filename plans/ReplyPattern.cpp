/*
 * Compiles a pattern once into a fixed start, a fixed end and searchable parts between, then tests
 * texts against it. The constructor cuts at the stars and builds a bit table for each middle part.
 * Matches checks the start, lets Find carry a position forward through the parts, and checks the
 * end against what is left.
 */
#include "plans/ReplyPattern.h"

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
    // For "a*b?*c" the start is "a", the end "c" and the only middle part "b?". Neighbouring stars
    // leave an empty piece, which is skipped because Find needs at least one character.
    for (size_t at = firstStar + 1; at < lastStar;) {
        size_t star = pattern.find('*', at);
        if (star > at) {
            Part part;
            part.text = std::string(pattern.substr(at, star - at));
            // Rounded up: 64 characters fit one word, 65 take two.
            part.words = (part.text.size() + 63) / 64;
            part.mask.assign(256 * part.words, 0);
            for (size_t j = 0; j < part.text.size(); ++j) {
                const uint64_t bit = uint64_t{1} << (j % 64);
                if (part.text[j] == '?') {
                    for (size_t byte = 0; byte < 256; ++byte) part.mask[byte * part.words + j / 64] |= bit;
                } else {
                    part.mask[static_cast<unsigned char>(part.text[j]) * part.words + j / 64] |= bit;
                }
            }
            m_middle.push_back(std::move(part));
        }
        at = star + 1;
    }
}

// The caller makes sure that the part fits at `at`; nothing here checks the text's length.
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
    if (words == 1) {
        uint64_t state = 0;
        for (size_t i = from; i < text.size(); ++i) {
            // For "ab" in "aab" the state goes 01, 01, 10; the last has the part's final bit, so 3
            // is returned. The 1 shifted in lets a match start at every character.
            state = ((state << 1) | 1) & part.mask[static_cast<unsigned char>(text[i])];
            if (state & lastBit) return i + 1;
        }
        return std::string_view::npos;
    }
    std::vector<uint64_t> state(words, 0);
    for (size_t i = from; i < text.size(); ++i) {
        const uint64_t* mask = &part.mask[static_cast<unsigned char>(text[i]) * words];
        uint64_t carry = 1;
        for (size_t w = 0; w < words; ++w) {
            const uint64_t next = (state[w] << 1) | carry;
            // The top bit is taken before the word is overwritten, as it becomes the next word's
            // lowest bit.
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
        at = Find(part, text, at);
        if (at == std::string_view::npos) return false;
    }
    // The end may not overlap what is already matched: "ab*bc" refuses "abc", where one character
    // is left and two are needed. `at` never exceeds the text's size, so the subtraction cannot
    // wrap.
    return text.size() - at >= m_last.size() && MatchesAt(m_last, text, text.size() - m_last.size());
}

// Compiles the pattern on every call; for many texts, keep a ReplyPattern.
bool MatchesPattern(std::string_view pattern, std::string_view text) {
    return ReplyPattern(pattern).Matches(text);
}
