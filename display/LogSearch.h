#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "display/TimedLog.h"

namespace re2 {
class RE2;
}

// What the operator looks for in the frames: a substring or a regular expression (RE2's syntax, matched
// in time linear in the text, whatever the pattern), with or without case. The pattern and the frames are
// bytes, one character each (Latin-1), as the log shows them; case is folded for ASCII letters.
struct SearchQuery {
    std::string pattern;
    bool regex = false;
    bool matchCase = false;
};

// A query made ready to match. An empty pattern matches nothing; a regular expression that does not
// compile matches nothing and says why.
class LineMatcher {
public:
    explicit LineMatcher(SearchQuery query = {});
    ~LineMatcher();
    LineMatcher(LineMatcher&&) noexcept;
    LineMatcher& operator=(LineMatcher&&) noexcept;

    const SearchQuery& Query() const { return m_query; }
    bool Active() const { return !m_query.pattern.empty() && m_error.empty(); }
    // Why the regular expression does not compile; empty when it does.
    const std::string& Error() const { return m_error; }

    bool Matches(std::string_view text) const;
    // The places of the matches in `text`, [begin, end), left to right, not overlapping; an empty
    // match of a regular expression takes no room and is left out.
    std::vector<std::pair<size_t, size_t>> Spans(std::string_view text) const;

private:
    // Where the first match at or after `from` lies, if any.
    std::optional<std::pair<size_t, size_t>> Find(std::string_view text, size_t from) const;

    SearchQuery m_query;
    // The pattern with its ASCII letters in lower case, for a substring without case.
    std::string m_folded;
    std::unique_ptr<re2::RE2> m_regex;
    std::string m_error;
};

// The lines of a timed log that match a query, kept up as lines come and go. New lines are looked at
// when asked (Update), in steps of a bounded count, so a long log is searched across turns of the event
// loop rather than in one.
class LogSearch {
public:
    void SetQuery(const SearchQuery& query);
    const LineMatcher& Matcher() const { return m_matcher; }

    // Forgets matches of dropped lines and looks at up to `budget` lines not yet looked at; true when
    // every line held has been.
    bool Update(const TimedLog& log, size_t budget = SIZE_MAX);
    bool CaughtUp(const TimedLog& log) const { return m_scanned >= log.EndNumber(); }

    // The matching lines looked at so far, oldest first, by line number.
    size_t Count() const { return m_matches.size(); }
    uint64_t Match(size_t index) const { return m_matches[index]; }
    const std::deque<uint64_t>& Matches() const { return m_matches; }
    // The place in the matches of the first match at or after a line number (Count() when none).
    size_t IndexAtOrAfter(uint64_t number) const;
    // The next match after a line, or the previous before it, going round at the ends; none without
    // matches.
    std::optional<uint64_t> Next(uint64_t after) const;
    std::optional<uint64_t> Previous(uint64_t before) const;

private:
    LineMatcher m_matcher;
    std::deque<uint64_t> m_matches;
    uint64_t m_scanned = 0;
};
