#!/usr/bin/env bash
# Shows that the console comes up against the simulated board: starts BOARD as COM1 in a port folder of
# its own, waits for its link, starts CONSOLE under Xvfb, waits until the "Tolvane test" window is shown,
# then ends both. Fails if any of that does not happen in time.
#   scripts/smoke-window.sh BOARD CONSOLE   (program paths, or names found on PATH)
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: $0 BOARD CONSOLE" >&2
    exit 2
fi
board_program=$1 console_program=$2

ports=$(mktemp -d)
board=
finish() {
    if [ -n "$board" ]; then
        kill "$board" 2>/dev/null || true
        wait "$board" 2>/dev/null || true
    fi
    rm -rf "$ports"
}
trap finish EXIT
export TOLVANE_PORT_DIR=$ports

"$board_program" --name COM1 >/dev/null &
board=$!
for _ in $(seq 100); do [ -L "$ports/COM1" ] && break || sleep 0.1; done
[ -L "$ports/COM1" ] || {
    echo "smoke: $board_program did not register COM1 in $ports" >&2
    exit 1
}
xvfb-run -a bash -c '
    "$1" & console=$!
    for _ in $(seq 600); do
        if ! kill -0 $console 2>/dev/null; then
            wait $console
            echo "smoke: $1 ended (status $?) before showing its window" >&2
            exit 1
        fi
        if xdotool search --onlyvisible --name "^Tolvane test$" >/dev/null; then
            echo "smoke: $1 shows its window, with $2 as COM1 ($(readlink "$3/COM1"))"
            kill $console; wait $console 2>/dev/null
            exit 0
        fi
        sleep 0.1
    done
    echo "smoke: $1 did not show its window within 60 s" >&2
    kill $console; wait $console 2>/dev/null
    exit 1
' _ "$console_program" "$board_program" "$ports"
