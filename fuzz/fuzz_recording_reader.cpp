// The input is a recording's text, prefixed by one byte that sets the slices it is fed in. Read in
// slices or whole, it must give the same values and marks or the same refusal; what is read must
// hold together: times in order, the history's sums those of its values.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "display/RecordingReader.h"
#include "display/TraceHistory.h"

namespace {
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_recording_reader: %s\n", what);
    std::abort();
}

std::string Read(std::string_view text, size_t slice, TraceHistory& history) {
    RecordingReader reader("f.csv", history);
    try {
        for (size_t at = 0; at < text.size(); at += slice) reader.Feed(text.substr(at, slice));
        reader.Finish();
    } catch (const RecordingError& e) {
        return e.what();
    }
    if (reader.Values() != history.Count()) Fail("values read and held differ");
    return {};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t slice = 1 + data[0] % 17;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    TraceHistory sliced(TraceHistory::kMinDepth), whole(TraceHistory::kMinDepth);
    const std::string a = Read(text, slice, sliced);
    const std::string b = Read(text, text.size() + 1, whole);
    if (a != b) Fail("slices and the whole read differently");
    if (!a.empty()) return 0;
    if (sliced.Count() != whole.Count() || sliced.Marks().size() != whole.Marks().size())
        Fail("slices and the whole hold different rows");
    int64_t sum = 0;
    for (uint64_t k = sliced.First(); k < sliced.End(); ++k) {
        if (sliced.Value(k) != whole.Value(k) || sliced.Time(k) != whole.Time(k)) Fail("values differ");
        if (k > sliced.First() && sliced.Time(k) < sliced.Time(k - 1)) Fail("times out of order");
        sum += sliced.Value(k);
    }
    if (sliced.Over(sliced.First(), sliced.End()).sum != sum) Fail("sums differ");
    return 0;
}
