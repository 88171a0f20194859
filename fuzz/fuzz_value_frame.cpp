// The input is the frame after its "#": frames reach ReadValueFrame from the framer, which always
// starts them with "#". A frame may hold NUL bytes; the number is read up to the first of them, as
// up to any other character that is not part of it.

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "link/ValueFrame.h"

namespace {

// strtoll in the "C" locale reads the same white space, sign and decimal digits as "%d", and unlike
// sscanf it reports overflow instead of leaving it undefined. It stops at a NUL as at any other
// character that is neither.
std::optional<int32_t> Reference(const std::string& frame) {
    if (frame.size() < 3 || frame[1] != '!') return std::nullopt;
    const char* start = frame.c_str() + 2;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(start, &end, 10);
    if (end == start) return std::nullopt;
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::setlocale(LC_ALL, "C");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input = "#";
    input.append(reinterpret_cast<const char*>(data), size);
    const std::optional<int32_t> actual = ReadValueFrame(input.c_str());
    const std::optional<int32_t> expected = Reference(input);
    if (actual != expected) {
        std::fprintf(stderr, "fuzz_value_frame: got %s%ld, reference %s%ld\n", actual ? "" : "nullopt/",
                     actual ? long(*actual) : 0L, expected ? "" : "nullopt/",
                     expected ? long(*expected) : 0L);
        std::abort();
    }
    return 0;
}
