#!/usr/bin/env bash
# The lab's smoke proof on the kernel's real cdc_acm driver: data from the board's end (ttyGS0) arrives
# intact on ttyACM0 and back; an unplug hangs up an open ttyACM0 (read returns 0, write fails) and removes
# its nodes; a replug brings ttyACM0 and its /dev/serial/by-id link back, or ttyACM1 while the old
# descriptor is still held. Prints the timings.
#
# On the host it boots the lab and runs itself there (in-guest.sh): skipped where the lab cannot run,
# except under CI.
set -euo pipefail
# shellcheck source=in-guest.sh
. "$(dirname "${BASH_SOURCE[0]}")/in-guest.sh"

acm=/dev/ttyACM0 gs=/dev/ttyGS0
by_id=/dev/serial/by-id/usb-Tolvane_Lab_board_LAB0001-if00
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
since() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
work=$(mktemp -d)

echo "guest clock at the command: ${TOLVANE_LAB_BOOT_S:-?} s"
if [ "$(readlink -f "$by_id")" = "$acm" ]; then ok "$by_id -> $acm"; else fail "$by_id does not point at $acm"; fi

# Both ends raw: the data is binary, and an echo on either end would send it back.
open_ends() {
    exec 3<>"$acm" 4<>"$gs"
    stty raw -echo <&3
    stty raw -echo <&4
}
close_ends() { exec 3>&- 4>&-; }

# Sends SIZE bytes from one open end (fd) to the other in 4 KiB writes: the lab loses data once about
# 2 MB are pending, which larger writes reach.
transfer() {
    local size=$1 from=$2 to=$3 name=$4 reader
    head -c "$size" /dev/urandom >"$work/sent"
    timeout 30 head -c "$size" <&"$to" >"$work/got" &
    reader=$!
    local t0=$EPOCHREALTIME
    dd if="$work/sent" bs=4096 status=none >&"$from"
    if ! wait "$reader"; then
        fail "$name: $(stat -c %s "$work/got") of $size bytes arrived within 30 s"
    elif cmp -s "$work/sent" "$work/got"; then
        ok "$name: $size bytes intact in $(since "$t0" "$EPOCHREALTIME") s"
    else
        fail "$name: the bytes differ ($(cmp "$work/sent" "$work/got" 2>&1 | head -n 1))"
    fi
}

open_ends
transfer $((1024 * 1024)) 4 3 "ttyGS0 -> ttyACM0"
transfer $((64 * 1024)) 3 4 "ttyACM0 -> ttyGS0"

# Unplug with a reader blocked on the open ttyACM0.
timeout 10 cat <&3 >/dev/null &
reader=$!
t_unplug=$EPOCHREALTIME
"$lab" unplug
if wait "$reader"; then
    ok "unplug: read on ttyACM0 returned 0 after $(since "$t_unplug" "$EPOCHREALTIME") s"
else
    fail "unplug: the reader on ttyACM0 ended with status $? instead of reading 0 bytes"
fi
if (printf x >&3) 2>/dev/null; then fail "unplug: a write to the hung-up ttyACM0 succeeded"; else ok "unplug: write fails"; fi
if "$lab" wait-node --gone "$acm" 5 && "$lab" wait-node --gone "$by_id" 5; then
    ok "unplug: $acm and its by-id link gone after $(since "$t_unplug" "$EPOCHREALTIME") s"
else
    fail "unplug: the nodes stayed"
fi
close_ends

# Replug with every old descriptor closed: the board comes back under its old name. The node's and the
# link's modification times are when devtmpfs and udev made them.
sleep 1
t_plug=$EPOCHREALTIME
"$lab" plug
if "$lab" wait-node "$acm" 10 && "$lab" wait-node "$by_id" 10; then
    ok "replug: $acm after $(since "$t_plug" "$(stat -c %.9Y "$acm")") s, by-id link after $(since "$t_plug" "$(stat -c %.9Y "$by_id")") s"
    if [ "$(readlink -f "$by_id")" = "$acm" ]; then ok "replug: the by-id link points at $acm"; else fail "replug: $by_id -> $(readlink -f "$by_id")"; fi
    "$lab" wait-node "$gs" 10
    open_ends
    transfer 4096 4 3 "after replug, ttyGS0 -> ttyACM0"
    close_ends
else
    fail "replug: $acm or its by-id link did not come back"
fi

# Replug while a process still holds the old ttyACM0: the board returns under another name, and the
# by-id link follows it there.
exec 5<"$acm"
"$lab" unplug
"$lab" wait-node --gone "$by_id" 5 || fail "second unplug: $by_id stayed"
"$lab" plug
if "$lab" wait-node "$by_id" 10 && [ "$(readlink -f "$by_id")" = /dev/ttyACM1 ]; then
    ok "replug with the old descriptor held: the board is ttyACM1, and the by-id link points there"
else
    fail "replug with the old descriptor held: $by_id -> $(readlink -f "$by_id" || true)"
fi
exec 5<&-

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "lab smoke: all checks passed"
