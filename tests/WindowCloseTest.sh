#!/usr/bin/env bash
# The real program, closed as a desktop closes it: under Xvfb with a window manager, the operator opens
# the simulated board's port through the Setup dialog, then the window manager asks the window to close
# (wmctrl → _NET_CLOSE_WINDOW → WM_DELETE_WINDOW). The console must end with status 0 and leave the
# port free: no lock file left, and the device can be locked at once.
#   tests/WindowCloseTest.sh BOARD CONSOLE
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: $0 BOARD CONSOLE" >&2
    exit 2
fi
for tool in xvfb-run openbox wmctrl xdotool flock; do
    command -v "$tool" >/dev/null || {
        echo "FAIL: $tool is missing (scripts/setup-debian.sh installs it)" >&2
        exit 1
    }
done

work=$(mktemp -d)
board=
finish() {
    if [ -n "$board" ]; then
        kill "$board" 2>/dev/null || true
        wait "$board" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap finish EXIT
export TOLVANE_PORT_DIR=$work/ports
mkdir -m 700 "$TOLVANE_PORT_DIR"

"$1" --name COM1 >/dev/null &
board=$!
for _ in $(seq 100); do [ -L "$TOLVANE_PORT_DIR/COM1" ] && break || sleep 0.1; done
device=$(readlink "$TOLVANE_PORT_DIR/COM1") || {
    echo "FAIL: the board did not register COM1" >&2
    exit 1
}

unset QT_QPA_PLATFORM
xvfb-run -a -s "-screen 0 1024x768x24" bash -s "$2" "$device" "$work" <<'SCRIPT'
set -uo pipefail
console_program=$1 device=$2 work=$3
lock=/run/lock/LCK..$(echo "${device#/dev/}" | tr / _)
fail() {
    echo "FAIL: $*" >&2
    [ -s "$work/console.out" ] && sed 's/^/  console: /' "$work/console.out" >&2
    exit 1
}
# Polls a command for up to $1 tenths of a second.
until_true() {
    local tenths=$1
    shift
    for _ in $(seq "$tenths"); do "$@" >/dev/null 2>&1 && return 0 || sleep 0.1; done
    return 1
}

openbox >/dev/null 2>&1 &
until_true 100 wmctrl -m || fail "openbox did not start"

"$console_program" >"$work/console.out" 2>&1 &
console=$!
until_true 300 xdotool search --onlyvisible --name "^Tolvane test$" || fail "the window did not show"
window=$(xdotool search --onlyvisible --name "^Tolvane test$" | head -n 1)

# "Open COMx" sits at 16,16 in the window; the Setup dialog's default button takes Enter.
xdotool mousemove --window "$window" 60 28 click 1
until_true 100 xdotool search --onlyvisible --name "^Setup$" || fail "the Setup dialog did not open"
until_true 50 bash -c '[ "$(xdotool getactivewindow getwindowname)" = Setup ]' || fail "the Setup dialog has no focus"
xdotool key Return
holds_port() { ls -l "/proc/$console/fd" 2>/dev/null | grep -q -- "-> $device\$"; }
until_true 100 holds_port || fail "the console did not open $device"
if [ -w /run/lock ]; then
    [ -f "$lock" ] || fail "no lock file $lock while the port is open"
fi

wmctrl -i -c "$(printf '0x%08x' "$window")"
for _ in $(seq 200); do kill -0 "$console" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$console" 2>/dev/null; then
    kill -9 "$console"
    fail "the console was still running 20 s after the close request"
fi
wait "$console"
status=$?
[ "$status" -eq 0 ] || fail "the console ended with status $status"
[ ! -e "$lock" ] || fail "the lock file $lock was left behind"
flock -n -x "$device" true || fail "$device is still locked"
echo "PASS: closed by the window manager, status 0, $device released"
SCRIPT
