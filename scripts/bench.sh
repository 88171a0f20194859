#!/usr/bin/env bash
# Builds a Release and prints the throughput figures: the reply path in logic alone, then the console
# end to end against the simulated board (streaming with short and with 999-character lines, each beside
# dd reading the same stream, idle, over the network through ser2net beside socat, 115200 baud,
# start-up). [seconds] sets the length of the streaming runs (default 60). Every run prints
# its targets beside its figures; the exit status is 1 if any run missed one. The hour-long soak is not
# part of it: "$build"/bench/EndToEndBench --soak --seconds 3600.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/setup-debian.sh
build=${BUILD_DIR:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(scripts/build-jobs.sh)" --target LogicBench EndToEndBench MinimalWindow tolvane-board-sim \
    tolvane-console DiscoveryBench TraceBench TimedLogBench
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

status=0
run() {
    echo "== $1"
    shift
    "$@" 2>/dev/null || status=1
    echo
}
run "reply path, logic alone (framer + value reading + value window)" \
    "$build"/bench/LogicBench --benchmark_counters_tabular=true
run "the trace: redraws over 10^7 values, statistics, loading recordings, memory per value" \
    "$build"/bench/TraceBench --full
run "the timed log: memory a line, search, the pane's switches and typing on 10^6 lines" \
    "$build"/bench/TimedLogBench
run "end to end: board streaming as fast as the pty takes it, ${seconds} s" \
    "$build"/bench/EndToEndBench --seconds "$seconds" --versus-dd
run "end to end: the same with the trace window open and following, ${seconds} s" \
    "$build"/bench/EndToEndBench --seconds "$seconds" --versus-dd --trace
run "end to end: the same with the trace and its timed log open and following, ${seconds} s" \
    "$build"/bench/EndToEndBench --seconds "$seconds" --versus-dd --timed-log
run "end to end: the same with 999-character lines, ${seconds} s" \
    "$build"/bench/EndToEndBench --seconds "$seconds" --width 999 --versus-dd
run "end to end: port open, board silent" "$build"/bench/EndToEndBench --idle 10
# Over the network: the board behind a real ser2net on 127.0.0.1, the console beside socat reading the
# same port, DOL clicked meanwhile (socat and ser2net must be installed: the bench says so if not).
for scheme in socket rfc2217; do
    run "end to end over the network (${scheme}://): console beside a plain reader, clicks meanwhile, ${seconds} s" \
        "$build"/bench/EndToEndBench --network "$scheme" --seconds "$seconds"
done
run "end to end over the network: socket:// port open, board silent" \
    "$build"/bench/EndToEndBench --idle 10 --network socket
run "end to end: board unplugged, the console waiting with AutoRepeat on, 60 s" \
    "$build"/bench/EndToEndBench --waiting 60
run "end to end: value frames paced at 115200 baud" "$build"/bench/EndToEndBench --baud 115200 --seconds 30
run "end to end: the same with the trace window open" "$build"/bench/EndToEndBench --baud 115200 --seconds 30 --trace
# A rack: 16 boards behind one ser2net on 127.0.0.1, each streaming at 115200 baud; a 10-s plan over one
# of them and over all 16 in one batch, in turn, three times each.
run "a rack of 16 boards in one batch: a 10-s plan over all of them against one board" \
    "$build"/bench/EndToEndBench --batch 16 --seconds 10
# Discovery: a ser2net with mdns: true started and stopped ten times, in the mDNS lab (a network namespace
# with its own system bus and avahi-daemon; root only), to the name in the port list and out of it.
run "discovery: ser2net started to its board in the port list, and stopped to it gone" \
    tests/support/mdns-lab.sh "$build"/bench/DiscoveryBench --rounds 10
# Start-up as an operator sees it: on an X server (a private Xvfb), up to the window's first frame, painted
# and flushed once the server has exposed the mapped window.
run "start-up to the shown window on an X server, against a minimal Qt Widgets window" \
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" env QT_QPA_PLATFORM=xcb \
    "$build"/bench/EndToEndBench --startup --runs 41
[ "$status" -eq 0 ] && echo "bench: every target met" || echo "bench: a target was missed (see the FAIL lines)"
exit "$status"
