#!/usr/bin/env bash
# Installs what is missing, builds a Release, starts the simulated board as COM1 and then the console.
# The board goes when the console closes.
#   --smoke  instead of handing the console to the operator: its own port folder, Xvfb, wait until the
#            window is shown with the board registered, then end both (fails if that does not happen)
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
cmake --build "$build" -j2 --target tolvane-console tolvane-board-sim

ports=
board=
finish() {
    if [ -n "$board" ]; then
        kill "$board" 2>/dev/null || true
        wait "$board" 2>/dev/null || true
    fi
    [ -z "$ports" ] || rm -rf "$ports"
}
trap finish EXIT
if [ "$smoke" -eq 1 ]; then
    ports=$(mktemp -d)
    export TOLVANE_PORT_DIR=$ports
fi

"$build"/tools/board-sim/tolvane-board-sim --name COM1 &
board=$!
sleep 0.5

if [ "$smoke" -eq 1 ]; then
    for _ in $(seq 100); do [ -L "$ports/COM1" ] && break || sleep 0.1; done
    [ -L "$ports/COM1" ] || {
        echo "smoke: the simulated board did not register COM1 in $ports" >&2
        exit 1
    }
    xvfb-run -a bash -c '
        "$1" & console=$!
        if timeout 60 xdotool search --sync --onlyvisible --name "^Tolvane test$" >/dev/null &&
            kill -0 $console 2>/dev/null; then
            echo "smoke: the console window is shown, with the simulated board as COM1 ($(readlink "$2/COM1"))"
            kill $console; wait $console 2>/dev/null
            exit 0
        fi
        echo "smoke: the console window did not show within 60 s" >&2
        kill $console 2>/dev/null; wait $console 2>/dev/null
        exit 1
    ' _ "$build"/tolvane-console "$ports"
elif [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: starting the console under Xvfb (set DISPLAY to use your own)." >&2
    xvfb-run -a "$build"/tolvane-console
else
    "$build"/tolvane-console
fi
