#!/usr/bin/env bash
# Runs a command on the current X display under openbox, so windows get a window manager's frame.
#   tests/support/with-openbox.sh COMMAND [ARG...]
set -euo pipefail
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
for _ in $(seq 100); do wmctrl -m >/dev/null 2>&1 && break || sleep 0.1; done
wmctrl -m >/dev/null 2>&1 || { echo "FAIL: openbox did not start" >&2; exit 1; }
"$@"
