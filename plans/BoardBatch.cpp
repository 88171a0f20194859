/*
 * Turns patterns into a list of boards, and the outcomes of their runs into one table, one JUnit
 * report and one exit status. ReadSuite cuts a single board's report apart by text search rather
 * than with an XML parser, and JUnit puts the pieces back as they stood under the board's name. An
 * outcome's suite and its error are independent: a board may have results and still carry an
 * error, and the summaries handle both. Nothing is kept between calls.
 */
#include "plans/BoardBatch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "link/ServiceAdvert.h"
#include "plans/JUnitReport.h"
#include "plans/Joined.h"
#include "plans/ShownName.h"

namespace BoardBatch {

bool Matches(std::string_view pattern, std::string_view name) {
    // Greedy with one back-track point: linear in practice, never worse than the product of lengths.
    size_t p = 0, n = 0;
    // The last star seen and the place in the name from which the text after it is being tried.
    size_t starAt = std::string_view::npos, resumeAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            resumeAt = n;
        } else if (starAt != std::string_view::npos) {
            // The star takes one more character and the rest is tried again. With "a*c" and
            // "abcc", the first c ends the pattern too early, so the star grows to "bc" and the
            // last c matches.
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool HasWildcard(std::string_view pattern) {
    return pattern.find_first_of("*?") != std::string_view::npos;
}

// A name without a wildcard is taken even if it is not among the ports. The order is that of the
// patterns, then of the ports, and a board named twice is kept once. One wildcard that matches
// nothing voids the whole list; unmatched is non-empty in just that case, which tells it from an
// empty list of patterns.
std::vector<std::string> Boards(const std::vector<std::string>& patterns,
                                const std::vector<std::string>& ports, std::string& unmatched) {
    std::vector<std::string> boards;
    const auto add = [&boards](const std::string& name) {
        if (std::find(boards.begin(), boards.end(), name) == boards.end()) boards.push_back(name);
    };
    unmatched.clear();
    for (const std::string& pattern : patterns) {
        if (!HasWildcard(pattern)) {
            add(pattern);
            continue;
        }
        bool any = false;
        for (const std::string& port : ports) {
            if (!Matches(pattern, port)) continue;
            add(port);
            any = true;
        }
        if (!any) {
            unmatched = pattern;
            return {};
        }
    }
    return boards;
}

// Answers from the patterns alone, before any list of ports is needed: a wildcard might match an
// advertised name, and a plain name counts only if it ends in the network mark.
bool MayNameAdvertised(const std::vector<std::string>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(), [](const std::string& pattern) {
        return HasWildcard(pattern) || IsAdvertisedName(pattern);
    });
}

std::string FileNameFor(const std::string& board) {
    // No other board gives a lone "%", because a percent sign in a name becomes "%25".
    if (board.empty()) return "%";
    std::string name;
    for (size_t k = 0; k < board.size(); ++k) {
        const auto c = static_cast<unsigned char>(board[k]);
        // Escaping the percent sign itself keeps different boards in different files. A slash
        // would start a directory and a leading dot would give a hidden file, "." or "..". So
        // "/dev/ttyS0" becomes "%2Fdev%2FttyS0".
        if (c == '%' || c == '/' || c < 0x20 || c == 0x7F || (k == 0 && c == '.')) {
            // A percent sign, two hex digits and the closing NUL.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            name += escaped;
        } else {
            name += static_cast<char>(c);
        }
    }
    return name;
}

namespace {

// The value of `name="…"` in `tag`; our reports never hold a raw quote inside a value.
std::optional<std::string> Attribute(std::string_view tag, std::string_view name) {
    // The leading space keeps "name" from being found inside "classname".
    const std::string key = Joined(" ", name, "=\"");
    const size_t at = tag.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t from = at + key.size();
    const size_t to = tag.find('"', from);
    if (to == std::string_view::npos) return std::nullopt;
    return std::string(tag.substr(from, to - from));
}

std::optional<int> Count(std::string_view tag, std::string_view name) {
    const auto text = Attribute(tag, name);
    // Nine digits at most, so the number fits a 32-bit int and atoi cannot overflow. Signs and
    // blanks are refused as well.
    if (!text || text->empty() || text->size() > 9 ||
        !std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::atoi(text->c_str());
}

std::string Seconds(std::chrono::steady_clock::duration time) {
    const long long ms =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(time).count());
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", ms / 1000, ms % 1000);
    return text;
}

int Passed(const Outcome& outcome) {
    // Never negative for a suite from ReadSuite, which refuses more failures than tests.
    return outcome.suite ? outcome.suite->tests - outcome.suite->failures : 0;
}

}  // namespace

std::optional<Suite> ReadSuite(const std::string& xml) {
    // The space after the tag name keeps the enclosing "<testsuites" from matching.
    const size_t open = xml.find("<testsuite ");
    if (open == std::string::npos) return std::nullopt;
    const size_t openEnd = xml.find('>', open);
    const size_t close = xml.rfind("</testsuite>");
    if (openEnd == std::string::npos || close == std::string::npos || close < openEnd) return std::nullopt;
    const std::string_view tag = std::string_view(xml).substr(open, openEnd - open);
    Suite suite;
    const auto tests = Count(tag, "tests");
    const auto failures = Count(tag, "failures");
    const auto time = Attribute(tag, "time");
    // One missing or malformed value refuses the whole suite, so no half-read counts reach the
    // totals. Only the file attribute may be absent.
    if (!tests || !failures || *failures > *tests || !time) return std::nullopt;
    suite.tests = *tests;
    suite.failures = *failures;
    // Time and file stay escaped as the report had them, so JUnit must write them back without
    // escaping them again.
    suite.time = *time;
    suite.file = Attribute(tag, "file").value_or("");
    // The cases' lines as they stand, without the line end of the tag they followed.
    const size_t body = openEnd + 1 < close && xml[openEnd + 1] == '\n' ? openEnd + 2 : openEnd + 1;
    suite.body = xml.substr(body, close - body);
    return suite;
}

std::string Table(const std::vector<Outcome>& outcomes) {
    // The width of the heading "board", the least the first column may have.
    size_t width = 5;
    for (const Outcome& outcome : outcomes) width = std::max(width, ShownWidth(ShownName(outcome.board)));
    const auto row = [width](const std::string& board, const std::string& passed, const std::string& failed,
                             const std::string& time, const std::string& note) {
        char cells[64];
        std::snprintf(cells, sizeof cells, "  %6s  %6s  %9s", passed.c_str(), failed.c_str(), time.c_str());
        const std::string shown = ShownName(board);
        // The padding cannot wrap below zero for a board, as width is the largest shown width of
        // them all.
        std::string line = shown + std::string(width - ShownWidth(shown), ' ') + cells;
        if (!note.empty()) line += "  " + ShownName(note);
        return line + "\n";
    };
    std::string table = row("board", "passed", "failed", "time", "");
    for (const Outcome& outcome : outcomes) {
        const std::string failed = outcome.suite ? std::to_string(outcome.suite->failures) : "0";
        table += row(outcome.board, std::to_string(Passed(outcome)), failed, Seconds(outcome.time) + " s",
                     outcome.error.empty() ? "" : "did not run to its end: " + outcome.error);
    }
    return table;
}

std::string JUnit(const std::vector<Outcome>& outcomes, std::chrono::steady_clock::duration time) {
    int tests = 0, failures = 0, errors = 0;
    std::string suites;
    for (const Outcome& outcome : outcomes) {
        const std::string name = XmlEscaped(outcome.board, true);
        const int error = outcome.error.empty() ? 0 : 1;
        // An error counts as one more test, to agree with the extra "board" case written below. A
        // suite of 5 tests with 1 failure and an error gives tests 6, failures 1, errors 1; an
        // error without a suite gives 1, 0, 1.
        const int suiteTests = (outcome.suite ? outcome.suite->tests : 0) + error;
        const int suiteFailures = outcome.suite ? outcome.suite->failures : 0;
        tests += suiteTests;
        failures += suiteFailures;
        errors += error;
        suites += Joined("  <testsuite name=\"", name, "\" tests=\"", suiteTests, "\" failures=\"",
                         suiteFailures, "\" errors=\"", error, "\" time=\"",
                         outcome.suite ? outcome.suite->time : Seconds(outcome.time), "\"");
        if (outcome.suite && !outcome.suite->file.empty())
            suites += Joined(" file=\"", outcome.suite->file, "\"");
        suites += ">\n";
        if (!outcome.address.empty())
            suites += Joined("    <properties>\n      <property name=\"address\" value=\"",
                             XmlEscaped(outcome.address, true), "\"/>\n    </properties>\n");
        // The body is XML already and goes in unescaped, unlike the address and the error text.
        if (outcome.suite) suites += outcome.suite->body;
        if (error)
            suites +=
                Joined("  <testcase name=\"board\" classname=\"", name, "\" time=\"0.000\">\n",
                       "    <error message=\"", XmlEscaped(outcome.error, true), "\"/>\n  </testcase>\n");
        suites += "  </testsuite>\n";
    }
    // The total time is the one passed in, not the sum of the boards' times.
    return Joined("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"", tests, "\" failures=\"",
                  failures, "\" errors=\"", errors, "\" time=\"", Seconds(time), "\">\n", suites,
                  "</testsuites>\n");
}

int ExitStatus(const std::vector<Outcome>& outcomes) {
    int status = 0;
    for (const Outcome& outcome : outcomes) {
        // An error outranks failures, so the loop goes on after setting 1: a later board may still
        // make it 2.
        if (!outcome.error.empty()) return 2;
        // A board without a suite or with no tests counts as failed, so a run that tested nothing
        // on it does not pass. An empty list of outcomes gives 0.
        if (!outcome.suite || outcome.suite->tests == 0 || outcome.suite->failures > 0) status = 1;
    }
    return status;
}

}  // namespace BoardBatch
