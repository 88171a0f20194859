// Compares StrToInt with a parser built on std::from_chars, including the exact error message.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "link/IntegerConversion.h"
#include "platform/eventloop/Exception.h"

namespace {

// Reads leading spaces, one optional sign, one optional hex prefix and then digits up to the end;
// anything else gives nullopt.
std::optional<int32_t> Reference(std::string_view s) {
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::nullopt;
    s.remove_prefix(first);

    bool negative = false;
    if (s.starts_with('+') || s.starts_with('-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // At most one prefix is removed, so "$x1" leaves "x1", which from_chars rejects.
    for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
        if (s.starts_with(prefix)) {
            base = 16;
            s.remove_prefix(prefix.size());
            break;
        }
    }
    if (s.empty()) return std::nullopt;

    // Unsigned from_chars accepts neither a sign nor a prefix, so only the bare digits pass.
    uint64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    // Stopping early is a rejection as well: a trailing space, as in "12 ", leaves ptr short of
    // the end.
    if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
    // The negative side reaches one further, so "-2147483648" passes and "2147483648" does not.
    // Hex follows the same bound: "$FFFFFFFF" is rejected, not wrapped to -1. The negation below
    // is done in 64 bits because 2147483648 does not fit int32_t.
    if (magnitude > (negative ? 2147483648ULL : 2147483647ULL)) return std::nullopt;
    return static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude)
                                         : static_cast<int64_t>(magnitude));
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_integer_conversion: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<int32_t> expected = Reference(text);
    try {
        const int32_t actual = StrToInt(text);
        // Fail aborts instead of throwing, so the handlers below cannot swallow a mismatch found
        // inside the try.
        if (!expected) Fail("accepted a text the reference rejects");
        if (actual != *expected) {
            std::fprintf(stderr, "got %d, reference %d\n", actual, *expected);
            Fail("value differs from the reference");
        }
    } catch (const EConvertError& e) {
        if (expected) {
            std::fprintf(stderr, "reference %d\n", *expected);
            Fail("rejected a text the reference accepts");
        }
        // The message must quote the whole input, with its leading spaces, sign and prefix.
        if (e.Message() != "'" + text + "' is not a valid integer value") Fail("wrong error message");
    } catch (...) {
        Fail("threw something other than EConvertError");
    }
    return 0;
}
