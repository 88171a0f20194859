#!/usr/bin/env bash
# Takes docs/console.png: the console under Xvfb against the simulated board, with a live AIS trace.
# Needs xdotool and imagemagick besides the build (apt-get install xdotool imagemagick).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target tolvane-console tolvane-board-sim >/dev/null
ports=$(mktemp -d)
export TOLVANE_PORT_DIR=$ports

xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    set -e
    build=$1
    "$build"/tools/board-sim/tolvane-board-sim --name COM1 >/dev/null & board=$!
    sleep 0.5
    "$build"/tolvane-console & console=$!
    sleep 2
    # No window manager: the window stands at its designed place, (455, 233); keys go where the pointer is.
    click() { xdotool mousemove $((455 + $1)) $((233 + $2)) click 1; sleep 0.5; }
    click 84 28                                     # Open COMx
    xdotool mousemove 640 400 key Return; sleep 0.5 # Setup: OK
    click 205 156                                   # AIS
    xdotool mousemove 640 400                       # Setup: OK
    click 184 202 ; xdotool click --repeat 3 1 ; xdotool type 60; sleep 0.2
    click 280 204                                   # AutoRepeat ON
    sleep 14
    import -window root -crop 485x460+455+233 docs/console.png
    kill $console $board
' _ "$build"
rm -rf "$ports"
echo "docs/console.png written"
