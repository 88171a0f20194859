#!/usr/bin/env bash
# Takes the README's two pictures of the console under Xvfb against the simulated board: docs/console.png
# with a live AIS trace, then docs/chart-instrument.png with, the mouse used as an operator would, the
# chart zoomed by a drag, held from its context menu, and a point read under the mouse.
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
    "$build"/bin/tolvane-console & console=$!
    sleep 2
    # No window manager: the window stands at its designed place, (455, 233), the chart at (16, 312) in it;
    # keys go where the pointer is.
    click() { xdotool mousemove $((455 + $1)) $((233 + $2)) click 1; sleep 0.5; }
    chart() { echo $((471 + $1)) $((545 + $2)); }
    click 84 28                                     # Open COMx
    xdotool mousemove 640 400 key Return; sleep 0.5 # Setup: OK
    click 205 156                                   # AIS
    xdotool mousemove 640 400                       # Setup: OK
    click 184 202 ; xdotool click --repeat 3 1 ; xdotool type 60; sleep 0.2
    click 280 204                                   # AutoRepeat ON
    sleep 14
    import -window root -crop 485x460+455+233 docs/console.png
    # Zoom: a drag from top-left to bottom-right over the middle of the plot.
    xdotool mousemove $(chart 80 10) mousedown 1; sleep 0.2
    xdotool mousemove $(chart 250 60); sleep 0.2
    xdotool mousemove $(chart 420 125); sleep 0.2
    xdotool mouseup 1; sleep 0.5
    # Hold: the fourth entry of the chart menu.
    xdotool mousemove $(chart 300 70) click 3; sleep 0.5
    xdotool key Down Down Down Down Return; sleep 3
    xdotool mousemove $(chart 240 60); sleep 0.3
    xdotool mousemove $(chart 241 61); sleep 0.5
    import -window root -crop 485x460+455+233 docs/chart-instrument.png
    kill $console $board
' _ "$build"
rm -rf "$ports"
echo "docs/console.png and docs/chart-instrument.png written"
