#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A plan run on several boards at once: which boards, the table at the end, one JUnit report, the exit
// status. No windows and no processes here.
namespace BoardBatch {

// `*` any run of characters, `?` one character, everything else itself, case counting.
bool Matches(std::string_view pattern, std::string_view name);
bool HasWildcard(std::string_view pattern);

// The boards that `patterns` name, each once, in the order given; a pattern with wildcards stands for
// the names of `ports` it matches, in their order. A plain name stands for itself, listed or not: a
// board that is not there fails its own part. A pattern that matches no port is returned in
// `unmatched`, and the list is then empty.
std::vector<std::string> Boards(const std::vector<std::string>& patterns,
                                const std::vector<std::string>& ports, std::string& unmatched);

// Whether the boards the network advertises must be known first: a pattern may stand for some of them,
// and a name with the network's mark is one.
bool MayNameAdvertised(const std::vector<std::string>& patterns);

// A file name for a board's own file, one that no other board's name gives: the name's bytes as they
// are, but for '%', '/', control characters (below 0x20, and 0x7F) and a leading '.', each written %XX
// (two upper-case hex digits). Read back by undoing each %XX; an empty name gives "%".
std::string FileNameFor(const std::string& board);

// One board's own report, as a single run writes it: its counts, time and the cases, as text.
struct Suite {
    int tests = 0;
    int failures = 0;
    std::string time;  // seconds, as written
    std::string file;  // the plan file, escaped as written
    std::string body;  // the testcase elements
};
// Empty when `xml` is not such a report.
std::optional<Suite> ReadSuite(const std::string& xml);

struct Outcome {
    std::string board;
    std::string address;  // a network board's address, else empty
    std::optional<Suite> suite;
    std::chrono::steady_clock::duration time{};
    // Why the board did not run to its end (did not open, stopped, ended otherwise); empty when it did.
    std::string error;
};

// "board  passed  failed  time" and a row per board; a board that did not run to its end says so. Names
// and reasons as ShownName shows them.
std::string Table(const std::vector<Outcome>& outcomes);
// A testsuites document with a testsuite per board named by the board, the address as a property; a
// board that did not run to its end has an error case with the reason.
std::string JUnit(const std::vector<Outcome>& outcomes, std::chrono::steady_clock::duration time);
// 2 when a board did not run to its end, else 1 when a case failed or a board ran none, else 0.
int ExitStatus(const std::vector<Outcome>& outcomes);

}  // namespace BoardBatch
