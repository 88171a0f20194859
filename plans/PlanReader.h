#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

#include "plans/Plan.h"

// A plan that cannot run, and where it went wrong. what() is "FILE:LINE: REASON".
class PlanError : public std::runtime_error {
public:
    PlanError(const std::string& file, int line, const std::string& reason);
    const std::string& file() const { return m_file; }
    int line() const { return m_line; }
    const std::string& reason() const { return m_reason; }

private:
    std::string m_file;
    int m_line = 0;
    std::string m_reason;
};

namespace PlanLimits {
inline constexpr int kRepeatMinMs = 20;
inline constexpr int kRepeatMaxMs = 2000;
inline constexpr int kMaxCount = 1'000'000;
inline constexpr std::chrono::milliseconds kMaxDuration = std::chrono::hours(24);
}  // namespace PlanLimits

// Reads and checks a whole plan, so that a plan with an error is refused before anything is sent.
// Time and memory are linear in the text. The text must be UTF-8 without control characters other than
// tab; lines may end in LF or CR LF, and a byte order mark at the start is skipped. A plan without a
// single step is refused too: it is more likely the wrong file than a plan. A reply pattern is refused
// when it holds a character beyond U+00FF (no byte shows as one), when it needs more characters than a
// frame holds, or when it has more than ReplyPattern::kMostParts parts.
Plan ReadPlan(std::string_view text, const std::string& fileName);

// "outputs" for "plans/outputs.plan".
std::string PlanName(const std::string& fileName);
