/*
 * Keeps highlight rules in the order they were added, so an earlier rule wins over a later one.
 */
#include "display/HighlightRules.h"

std::string HighlightRules::Add(const SearchQuery& query, uint32_t rgb) {
    // LineMatcher sets no error for an empty pattern, so it has to be refused here.
    if (query.pattern.empty()) return "the pattern is empty";
    LineMatcher matcher(query);
    if (!matcher.Error().empty()) return matcher.Error();
    m_rules.push_back(Rule{std::move(matcher), rgb});
    return {};
}

void HighlightRules::Remove(size_t index) {
    if (index < m_rules.size()) m_rules.erase(m_rules.begin() + static_cast<ptrdiff_t>(index));
}

std::optional<uint32_t> HighlightRules::ColourOf(std::string_view bytes) const {
    for (const Rule& rule : m_rules)
        if (rule.matcher.Matches(bytes)) return rule.rgb;
    return std::nullopt;
}
