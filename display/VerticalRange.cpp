/*
 * Turns two typed limits into a range or a single error text. ReadNumber checks the syntax by hand
 * before from_chars converts, Check adds the size limit and the wording, and ReadVerticalRange
 * stops at the first failure, taking the minimum first.
 */
#include "display/VerticalRange.h"

#include <charconv>
#include <cmath>

namespace {
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Sign, digits with an optional fraction, an optional exponent; nothing else (no "inf", no hex,
// no thousands separators), so what is accepted is what it looks like.
std::optional<double> ReadNumber(std::string text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    size_t start = 0;
    while (start < text.size() && blank(text[start])) ++start;
    text.erase(0, start);
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // from_chars takes no plus sign, so conversion starts after the sign and the last line applies
    // it.
    const size_t numberStart = i;
    size_t digits = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) ++digits;
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && IsDigit(text[i]); ++i) ++digits;
    // Digits on either side of the point are enough: "5." and ".5" pass, "." and "-" do not.
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponentDigits = 0;
        for (; i < text.size() && IsDigit(text[i]); ++i) ++exponentDigits;
        if (exponentDigits == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    double value = 0;
    const char* first = text.data() + numberStart;
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Too small to hold is as good as zero, too large is too large.
        const bool tiny = text.find("e-") != std::string::npos || text.find("E-") != std::string::npos;
        // Infinity counts as a number here and then fails the limit in Check, so "1e999" is
        // reported as out of range rather than as not a number.
        return tiny ? 0.0 : INFINITY;
    }
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return text[0] == '-' ? -value : value;
}

std::string Check(const char* name, const std::string& text, std::optional<double>& value) {
    value = ReadNumber(text);
    if (!value) return std::string("The ") + name + " \"" + text + "\" is not a number.";
    if (std::abs(*value) > kVerticalRangeLimit)
        return std::string("The ") + name + " must lie between -1000000000000 and 1000000000000.";
    return {};
}
}  // namespace

VerticalRangeInput ReadVerticalRange(const std::string& minimum, const std::string& maximum) {
    std::optional<double> low;
    std::optional<double> high;
    if (std::string error = Check("minimum", minimum, low); !error.empty()) return {std::nullopt, error};
    if (std::string error = Check("maximum", maximum, high); !error.empty()) return {std::nullopt, error};
    // Equal limits are refused too, so an accepted range has a height above zero.
    if (!(*low < *high)) return {std::nullopt, "The minimum must be below the maximum."};
    // Adding +0.0 turns a typed "-0" into plain zero and changes no other value.
    return {ValueRange{*low + 0.0, *high + 0.0}, {}};
}
