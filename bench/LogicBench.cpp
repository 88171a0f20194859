// The reply path without the GUI: framing, reading the value, shifting it into the 200-value window.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "ValueWindow.h"
#include "link/ReplyFramer.h"
#include "plans/PlanReader.h"
#include "plans/ReplyPattern.h"

namespace {
// Two marker characters, four digits and the CR. Each frame has this length, so the whole stream
// is 65536 * 7 = 458,752 bytes.
constexpr size_t kFrameBytes = 7;
constexpr int kFrames = 64 * 1024;

// Value frames as the board streams them: "#!" + 4 digits + CR, values 1000 + (i % 9000).
std::string ValueStream() {
    std::string stream;
    stream.reserve(kFrames * kFrameBytes);
    // Seven characters plus the terminating null that snprintf writes; the append below leaves the
    // null out of the stream.
    char frame[8];
    for (int i = 0; i < kFrames; ++i) {
        // The value stays within 1000..9999, so it takes exactly four digits and the frame length
        // holds. For i = 9000 it wraps back to 1000.
        std::snprintf(frame, sizeof frame, "#!%04d\r", 1000 + i % 9000);
        stream.append(frame, kFrameBytes);
    }
    return stream;
}

// Framer and window live across all passes. That works because the stream ends on a complete
// frame, so a new pass starts at a frame's beginning.
void ReplyPath(benchmark::State& state) {
    const std::string stream = ValueStream();
    const size_t chunk = static_cast<size_t>(state.range(0));
    ReplyFramer framer;
    ValueWindow window;
    int64_t frames = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += chunk) {
            // The registered chunk sizes all divide 458,752, so min only shortens the last chunk
            // for a size that does not.
            const size_t size = std::min(chunk, stream.size() - at);
            framer.Feed(stream.data() + at, size, [&](const ReplyFramer::Frame& frame) {
                // Counted before the checks, so frames/s covers truncated and non-value frames as
                // well as those pushed into the window.
                ++frames;
                if (frame.truncated) return;
                if (const std::optional<int32_t> value = ReadValueFrame(frame.text)) window.Push(*value);
            });
        }
        // Reading the slot of the newest value keeps the compiler from discarding the work. After
        // a full pass it should hold 1000 + 65535 % 9000 = 3535.
        benchmark::DoNotOptimize(window.Value(kValueWindowSize - 1));
    }
    // The window must have seen the stream, or the figures measure nothing.
    if (window.Value(kValueWindowSize - 1) != 1000 + (kFrames - 1) % 9000)
        state.SkipWithError("last value in the window is wrong");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
// A plan of 10,000 lines: cases of 20 lines with every kind of step, loops and comments among them.
std::string LongPlan() {
    // Every entry serves as a snprintf format, so a literal percent sign would have to be doubled.
    // Only the first uses the case number; the others ignore the extra argument.
    static const char* const kCase[] = {"case outputs %d",
                                        "# switch the output and read it back",
                                        "press DOL02021",
                                        "expect \"#DOL 0202=1 OK\" within 500ms",
                                        "press DOL02020",
                                        "expect \"#DOL*=0 OK\" within 500ms",
                                        "loop 3",
                                        "  servo 90",
                                        "  wait 250ms",
                                        "  pwm 50",
                                        "  press AIS",
                                        "  expect 5 values in -100..4095 within 2s",
                                        "end",
                                        "",
                                        "repeat on 50",
                                        "wait 2s",
                                        "repeat off",
                                        "press DIL0200",
                                        "expect \"#!?*\" within 1s",
                                        "wait 100ms"};
    constexpr int kLines = 10000;
    // 10,000 is a multiple of these 20 lines, so the plan ends on a whole case with its loop
    // closed.
    constexpr int kCaseLines = sizeof kCase / sizeof kCase[0];
    std::string plan;
    char line[128];
    for (int k = 0; k < kLines; ++k) {
        // For k = 45 this gives entry 5 of case 2; the heading of that case was written at k = 40.
        std::snprintf(line, sizeof line, kCase[k % kCaseLines], k / kCaseLines);
        plan += line;
        plan += '\n';
    }
    return plan;
}

void ReadLongPlan(benchmark::State& state) {
    const std::string text = LongPlan();
    size_t cases = 0;
    for (auto _ : state) {
        // The plan is local to the pass, so the time includes destroying it as well as reading it.
        const Plan plan = ReadPlan(text, "long.plan");
        cases = plan.cases.size();
        benchmark::DoNotOptimize(cases);
    }
    // 10,000 lines / 20 per case = 500.
    if (cases != 500) state.SkipWithError("the plan was not read whole");
    state.counters["lines/s"] =
        benchmark::Counter(10000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The largest pattern a plan may hold, 100 parts and nearly a frame's length, against a frame of 999
// characters that it matches only at the very end: the worst a match costs, and what the pattern holds.
void MatchLargestPattern(benchmark::State& state) {
    std::string pattern = "#", frame = "#";
    // With the leading "#" and the closing "END", these 98 chunks make up the 100 parts. The
    // pattern comes to 1 + 98 * 10 + 4 = 985 characters.
    for (int part = 0; part < 98; ++part) {
        std::string chunk;
        // k * 13 alternates between 0 and 13 modulo 26, so a chunk alternates two letters: part 0
        // is ANANANANA, part 1 is HUHUHUHUH.
        for (int k = 0; k < 9; ++k) chunk += static_cast<char>('A' + (part * 7 + k * 13) % 26);
        pattern += "*" + chunk;
        frame += chunk;
    }
    pattern += "*END";
    // The frame holds 1 + 98 * 9 = 883 characters here, so 113 dashes and "END" bring it to 999.
    frame += std::string(999 - frame.size() - 3, '-') + "END";
    // Built once outside the loop: only matching is timed, not the building.
    const ReplyPattern built(pattern);
    bool matched = false;
    for (auto _ : state) {
        matched = built.Matches(frame);
        benchmark::DoNotOptimize(matched);
    }
    if (!matched) state.SkipWithError("the pattern did not match");
    state.counters["pattern bytes"] = static_cast<double>(built.Footprint());
    state.counters["frame chars/s"] =
        benchmark::Counter(999.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
}  // namespace

// A chunk of 1 feeds single bytes and 7 feeds whole frames. 64, 512 and 4096 each leave one byte
// over a multiple of 7, so the cuts move through the frames and partial ones must be carried
// between Feed calls.
BENCHMARK(ReplyPath)->ArgName("chunk")->Arg(1)->Arg(7)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(ReadLongPlan)->Unit(benchmark::kMillisecond);
BENCHMARK(MatchLargestPattern)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
