#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display/LogSearch.h"

// The operator's highlight rules for the session: a pattern and a colour each, several at once. A line
// takes the colour of the first rule that matches it.
class HighlightRules {
public:
    struct Rule {
        LineMatcher matcher;
        uint32_t rgb = 0;
    };

    // Returns why the pattern cannot be used (an empty one, a regular expression that does not compile),
    // or empty once the rule is added.
    std::string Add(const SearchQuery& query, uint32_t rgb);
    void Remove(size_t index);
    void Clear() { m_rules.clear(); }
    size_t Size() const { return m_rules.size(); }
    const Rule& At(size_t index) const { return m_rules[index]; }

    std::optional<uint32_t> ColourOf(std::string_view bytes) const;

private:
    std::vector<Rule> m_rules;
};
