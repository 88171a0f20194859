#!/usr/bin/env bash
# The mDNS lab works (run in it by support/mdns-lab.sh): its lock folder is its own; a ser2net
# advertising two simulated boards, rfc2217 and raw, is browsed and resolved with the lab's address, its
# ports and its exact TXT records, and the raw one answers a query there; hand-made advertisements with an
# unknown stack and with odd bytes in their TXT are browsed too; the boards' names go when ser2net stops;
# avahi-daemon stops and starts again on request.
#   support/mdns-lab.sh tests/MdnsLabTest.sh BOARD
set -euo pipefail
if [ $# -ne 1 ] || [ -z "${TOLVANE_MDNS_LAB_SCRIPT:-}" ]; then
    echo "usage: support/mdns-lab.sh $0 BOARD (tolvane-board-sim)" >&2
    exit 2
fi
board=$1 address=$TOLVANE_MDNS_LAB_ADDRESS
work=$(mktemp -d)
# Every process started here ends with the lab; only the folder needs removing.
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
ok() { echo "ok: $*"; }
since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }'; }
# Polls the browser's output for up to 10 s until grep finds the pattern (or, with -v, no longer does).
wait_browsed() {
    local n=100
    if [ "$1" = -v ]; then
        while grep -q -- "$2" "$work/browsed"; do
            n=$((n - 1)) && [ "$n" -gt 0 ] || return 1
            sleep 0.1
        done
    else
        until grep -q -- "$1" "$work/browsed"; do
            n=$((n - 1)) && [ "$n" -gt 0 ] || return 1
            sleep 0.1
        done
    fi
}

# Lock files that an earlier lab's ser2net left would name pids of this lab's namespace.
if [ -z "$(ls -A /run/lock)" ]; then ok "the lab's lock folder starts empty"; else fail "the lab's lock folder holds: $(ls -A /run/lock)"; fi

export TOLVANE_PORT_DIR=$work/ports
mkdir -m 700 "$TOLVANE_PORT_DIR"
"$board" --name B1 >/dev/null &
"$board" --name B2 >/dev/null &
for _ in $(seq 100); do
    if [ -L "$TOLVANE_PORT_DIR/B1" ] && [ -L "$TOLVANE_PORT_DIR/B2" ]; then break; fi
    sleep 0.05
done

cat >"$work/ser2net.yaml" <<EOF
connection: &rack-b1
  accepter: telnet(rfc2217),tcp,$address,3001
  enable: on
  connector: serialdev,$TOLVANE_PORT_DIR/B1,9600n81,local
  options:
    mdns: true
connection: &b2
  accepter: tcp,$address,3002
  enable: on
  connector: serialdev,$TOLVANE_PORT_DIR/B2,9600n81,local
  options:
    mdns: true
    mdns-name: rack-b2
EOF
# One browser for the whole test, as the console keeps one: each "avahi-browse -t" takes a second.
avahi-browse --resolve --parsable --no-db-lookup _iostream._tcp >"$work/browsed" 2>"$work/browse.err" &
started=$EPOCHREALTIME
ser2net -n -c "$work/ser2net.yaml" -P "$work/ser2net.pid" 2>"$work/ser2net.err" &
ser2net=$!
avahi-publish -s weird-stack _iostream._tcp 4001 'gensiostack=weird(x),tcp' >/dev/null 2>&1 &
avahi-publish -s odd-bytes _iostream._tcp 4002 $'gensiostack=tcp\xff\x01' >/dev/null 2>&1 &

lab_host='tolvane-mdns-lab\.local'
# ser2net's TXT records in any order, and any it may add beside them. An rfc2217 accepter's stack is
# "telnet(rfc2217),tcp" from Debian 12's ser2net 4.3, but "telnet,tcp" from Debian 13's 4.6.
expect=(
    "=;mdns0;IPv4;rack-b1;_iostream._tcp;local;$lab_host;$address;3001;.*\"gensiostack=telnet\\((rfc2217)\\)\\{0,1\\},tcp\""
    "=;mdns0;IPv4;rack-b2;_iostream._tcp;local;$lab_host;$address;3002;.*\"gensiostack=tcp\""
    "=;mdns0;IPv4;weird-stack;_iostream._tcp;local;$lab_host;$address;4001;\"gensiostack=weird(x),tcp\"\$"
    "=;mdns0;IPv4;odd-bytes;_iostream._tcp;local;$lab_host;$address;4002;\"gensiostack=tcp\\\\255\\\\001\"\$"
)
for line in "${expect[@]}"; do
    if wait_browsed "$line"; then
        ok "resolved after $(since "$started") s: $(grep -m 1 -- "$line" "$work/browsed" | cut -d';' -f4,8- | cat -v)"
    else
        fail "not resolved within 10 s: $line"
    fi
done

# The advertised address and port lead to the board.
reply=
if exec 3<>"/dev/tcp/$address/3002"; then
    printf '#AIS4004\r' >&3
    IFS= read -r -t 5 -d $'\r' reply <&3 || true
    exec 3>&-
fi
if [[ $reply =~ ^#![0-9]+$ ]]; then ok "rack-b2 at $address:3002 answers: $reply"; else fail "rack-b2 at $address:3002 answered '$reply'"; fi

stopped=$EPOCHREALTIME
kill "$ser2net"
wait "$ser2net" || true
for name in rack-b1 rack-b2; do
    if wait_browsed "^-;mdns0;IPv4;$name;"; then ok "$name went $(since "$stopped") s after ser2net stopped"; else fail "$name stayed after ser2net stopped"; fi
done

"$TOLVANE_MDNS_LAB_SCRIPT" --stop-avahi
if [ ! -e "$TOLVANE_MDNS_LAB_AVAHI_PID" ] && ! avahi-browse -t -p _iostream._tcp >/dev/null 2>&1; then
    ok "avahi-daemon stopped: browsing fails"
else
    fail "avahi-daemon still answers after --stop-avahi"
fi
restarted=$EPOCHREALTIME
"$TOLVANE_MDNS_LAB_SCRIPT" --start-avahi
ok "avahi-daemon back after $(since "$restarted") s"
# The browser and the publishers ended with the daemon (ser2net 4.3 does not: it lives on, unadvertised).
avahi-browse --parsable --no-db-lookup _iostream._tcp >"$work/browsed" 2>"$work/browse.err" &
avahi-publish -s back-again _iostream._tcp 4003 gensiostack=tcp >/dev/null 2>&1 &
if wait_browsed '^+;mdns0;IPv4;back-again;'; then
    ok "a new advertisement browsed $(since "$restarted") s after the restart"
else
    fail "no advertisement browsed after the restart"
fi

if [ "$failures" -gt 0 ]; then
    echo "--- browsed:"
    cat -v "$work/browsed" "$work/browse.err"
    echo "--- ser2net:"
    cat "$work/ser2net.err"
    echo "$failures failure(s)"
    exit 1
fi
echo "all passed"
