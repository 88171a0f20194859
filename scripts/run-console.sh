#!/usr/bin/env bash
# Installs what is missing, builds a Release, starts the simulated board as COM1 and then the console.
# The board goes when the console closes.
#   --smoke  instead of handing the console to the operator: scripts/smoke-window.sh (the window comes
#            up under Xvfb against the board, then both end)
set -euo pipefail
cd "$(dirname "$0")/.."
smoke=0
case ${1:-} in
--smoke) smoke=1 ;;
"") ;;
*)
    echo "usage: $0 [--smoke]" >&2
    exit 2
    ;;
esac

scripts/setup-debian.sh
build=${BUILD_DIR:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$(scripts/build-jobs.sh)" --target tolvane-console tolvane-board-sim
echo "The programs are $build/bin/tolvane-console and $build/tools/board-sim/tolvane-board-sim." >&2

if [ "$smoke" -eq 1 ]; then
    exec scripts/smoke-window.sh "$build"/tools/board-sim/tolvane-board-sim "$build"/bin/tolvane-console
fi

"$build"/tools/board-sim/tolvane-board-sim --name COM1 &
board=$!
trap 'kill $board 2>/dev/null; wait $board 2>/dev/null || true' EXIT
sleep 0.5

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: starting the console under Xvfb (set DISPLAY to use your own)." >&2
    xvfb-run -a "$build"/bin/tolvane-console
else
    "$build"/bin/tolvane-console
fi
