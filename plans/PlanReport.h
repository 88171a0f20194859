#pragma once

#include <chrono>
#include <string>
#include <vector>

// How a case ended.
struct CaseResult {
    std::string name;
    // The case's line in the plan.
    int line = 0;
    std::chrono::steady_clock::duration time{};
    bool passed = true;
    // A failed case: the step's line and what it expected ("line 12: expected a reply matching ...").
    std::string message;
    // What came instead: the last frames seen, as the log shows them, one a line.
    std::string came;
    // A failed expect: what came instead, on one line: the value, the last frame, or "nothing within
    // 300 ms". Empty for other failures.
    std::string arrived = {};
};

// The cases run so far, in order.
struct PlanReport {
    std::string name;
    std::string fileName;
    std::vector<CaseResult> cases;
    // From the start of the run to the end of its last case.
    std::chrono::steady_clock::duration time{};

    int Failures() const {
        int failures = 0;
        for (const CaseResult& result : cases) failures += result.passed ? 0 : 1;
        return failures;
    }
};
