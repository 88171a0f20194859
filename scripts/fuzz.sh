#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang and runs each for [seconds] (default 60).
# Fails if any target finds a crash; reproducers are kept in build-fuzz/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
    echo "usage: $0 [seconds]" >&2
    exit 2
fi
build=${FUZZ_BUILD_DIR:-build-fuzz}

generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S fuzz -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER=clang++
cmake --build "$build" -j"$(scripts/build-jobs.sh)"

# Fuzzers add what they find to their first corpus dir; a scratch copy keeps fuzz/corpus as committed.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for entry in fuzz_reply_framer:4096 fuzz_value_frame:256 fuzz_integer_conversion:256 fuzz_line_ring:2048 \
    fuzz_rfc2217_session:4096 fuzz_plan_reader:4096 fuzz_recording_reader:4096 fuzz_timed_log:4096; do
    target=${entry%%:*}
    max_len=${entry##*:}
    cp -r "fuzz/corpus/$target" "$scratch/$target"
    artifacts="$build/artifacts/$target"
    mkdir -p "$artifacts"
    log="$artifacts/run.log"
    echo "=== $target: ${seconds}s (full output in $log)"
    if "$build/$target" "$scratch/$target" -max_total_time="$seconds" -max_len="$max_len" \
        -timeout=10 -print_final_stats=1 -artifact_prefix="$artifacts/" >"$log" 2>&1; then
        grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
    else
        tail -n 40 "$log"
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzzing failed: ${failed[*]} (reproducers in $build/artifacts/)" >&2
    exit 1
fi
echo "fuzzing passed"
