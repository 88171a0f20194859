/*
 * Finds a pattern in log lines. LineMatcher prepares a query once, as an RE2 expression or as
 * plain text, and tells whether and where a line matches. LogSearch runs it over a TimedLog in
 * steps: SetQuery starts over, and Update continues from where the last call stopped. The matching
 * line numbers stay in ascending order, which the binary searches behind Next and Previous rely
 * on.
 */
#include "display/LogSearch.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstring>

namespace {
constexpr char Folded(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The first place of `needle` (already folded) in `text` at or after `from`, ASCII case folded.
size_t FindFolded(std::string_view text, std::string_view needle, size_t from) {
    // Keeps the subtraction for `last` from wrapping below zero. The needle must not be empty, as
    // its first byte is read next.
    if (needle.size() > text.size()) return std::string_view::npos;
    const char first = needle[0];
    const char firstUpper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
    const size_t last = text.size() - needle.size();
    for (size_t i = from; i <= last; ++i) {
        if (text[i] != first && text[i] != firstUpper) continue;
        size_t k = 1;
        while (k < needle.size() && Folded(text[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}
}  // namespace

LineMatcher::LineMatcher(SearchQuery query) : m_query(std::move(query)) {
    if (m_query.pattern.empty()) return;
    if (m_query.regex) {
        RE2::Options options;
        // Latin-1 makes each byte one character, so a line need not be valid UTF-8 and match
        // positions are byte offsets.
        options.set_encoding(RE2::Options::EncodingLatin1);
        options.set_case_sensitive(m_query.matchCase);
        options.set_log_errors(false);
        m_regex = std::make_unique<RE2>(m_query.pattern, options);
        if (!m_regex->ok()) {
            m_error = m_regex->error();
            if (m_error.empty()) m_error = "not a regular expression";
            m_regex.reset();
        }
    } else {
        m_folded = m_query.pattern;
        for (char& c : m_folded) c = Folded(c);
    }
}

LineMatcher::~LineMatcher() = default;
LineMatcher::LineMatcher(LineMatcher&&) noexcept = default;
LineMatcher& LineMatcher::operator=(LineMatcher&&) noexcept = default;

bool LineMatcher::Matches(std::string_view text) const {
    if (!Active()) return false;
    if (m_regex) return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *m_regex);
    if (m_query.matchCase) return text.find(m_query.pattern) != std::string_view::npos;
    return FindFolded(text, m_folded, 0) != std::string_view::npos;
}

// Needs an active matcher, which Spans checks before calling.
std::optional<std::pair<size_t, size_t>> LineMatcher::Find(std::string_view text, size_t from) const {
    if (m_regex) {
        // StringPiece: RE2's own view on Debian 12, the standard one's twin from Debian 13 on.
        const re2::StringPiece whole(text.data(), text.size());
        re2::StringPiece match;
        // The whole line goes in with a start offset, not as a cut-off tail, so ^ does not match
        // afresh at `from`.
        if (!m_regex->Match(whole, from, text.size(), RE2::UNANCHORED, &match, 1)) return std::nullopt;
        const size_t begin = static_cast<size_t>(match.data() - text.data());
        return std::make_pair(begin, begin + match.size());
    }
    const size_t at = m_query.matchCase ? text.find(m_query.pattern, from) : FindFolded(text, m_folded, from);
    if (at == std::string_view::npos) return std::nullopt;
    return std::make_pair(at, at + m_query.pattern.size());
}

std::vector<std::pair<size_t, size_t>> LineMatcher::Spans(std::string_view text) const {
    std::vector<std::pair<size_t, size_t>> spans;
    if (!Active()) return spans;
    size_t from = 0;
    while (from <= text.size()) {
        const auto found = Find(text, from);
        if (!found) break;
        // An empty match gives no span, and stepping one byte on keeps the loop from finding it
        // forever: a* on "baa" is empty at 0, then gives 1 to 3.
        if (found->second == found->first) {
            from = found->first + 1;
            continue;
        }
        spans.push_back(*found);
        from = found->second;
    }
    return spans;
}

void LogSearch::SetQuery(const SearchQuery& query) {
    m_matcher = LineMatcher(query);
    m_matches.clear();
    m_scanned = 0;
}

bool LogSearch::Update(const TimedLog& log, size_t budget) {
    const uint64_t first = log.FirstNumber();
    while (!m_matches.empty() && m_matches.front() < first) m_matches.pop_front();
    // Lines dropped before they were scanned can no longer be read, so the scan skips to the
    // oldest one held.
    m_scanned = std::max(m_scanned, first);
    if (!m_matcher.Active()) {
        m_scanned = log.EndNumber();
        return true;
    }
    // Comparing the budget with what is left avoids overflow in the sum: from 100 with 250 as the
    // end, a budget of 50 stops at 150 and one of 200 at 250.
    const uint64_t end = std::min<uint64_t>(
        log.EndNumber(), budget >= log.EndNumber() - m_scanned ? log.EndNumber() : m_scanned + budget);
    for (uint64_t n = m_scanned; n < end; ++n)
        if (m_matcher.Matches(log.At(n).bytes)) m_matches.push_back(n);
    m_scanned = end;
    return CaughtUp(log);
}

size_t LogSearch::IndexAtOrAfter(uint64_t number) const {
    return static_cast<size_t>(std::lower_bound(m_matches.begin(), m_matches.end(), number) -
                               m_matches.begin());
}

// Wraps round: with matches 3, 8 and 12, Next(8) gives 12 and Next(12) gives 3, while Previous(3)
// gives 12.
std::optional<uint64_t> LogSearch::Next(uint64_t after) const {
    if (m_matches.empty()) return std::nullopt;
    const auto it = std::upper_bound(m_matches.begin(), m_matches.end(), after);
    return it == m_matches.end() ? m_matches.front() : *it;
}

std::optional<uint64_t> LogSearch::Previous(uint64_t before) const {
    if (m_matches.empty()) return std::nullopt;
    const auto it = std::lower_bound(m_matches.begin(), m_matches.end(), before);
    return it == m_matches.begin() ? m_matches.back() : *(it - 1);
}
