#!/usr/bin/env bash
# Builds a Release and prints the throughput figures: the reply path in logic alone, then the console
# end to end against the simulated board (streaming, idle, 115200 baud, start-up). [seconds] sets the
# length of the streaming run (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/setup-debian.sh
build=${BUILD_DIR:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target LogicBench EndToEndBench MinimalWindow tolvane-board-sim
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

echo "== reply path, logic alone (framer + value reading + value window)"
"$build"/bench/LogicBench --benchmark_counters_tabular=true 2>/dev/null
echo
echo "== end to end: board streaming as fast as the pty takes it, ${seconds} s"
"$build"/bench/EndToEndBench --seconds "$seconds" 2>/dev/null
echo
echo "== end to end: port open, board silent"
"$build"/bench/EndToEndBench --idle 10 2>/dev/null
echo
echo "== end to end: value frames paced at 115200 baud"
"$build"/bench/EndToEndBench --baud 115200 --seconds 20 2>/dev/null
echo
echo "== start-up to the shown window, against a minimal Qt Widgets window"
"$build"/bench/EndToEndBench --startup --runs 7 2>/dev/null
