#!/usr/bin/env bash
# An mDNS network of the test's own: runs a command beside a private D-Bus system bus and an
# avahi-daemon, in new network, mount and PID namespaces, so nothing it advertises or browses leaves
# them and several labs and the host's own avahi never meet.
#
#   mdns-lab.sh COMMAND [ARG...]   runs COMMAND in a new lab; exits with COMMAND's status
#   mdns-lab.sh --stop-avahi       (inside a lab) stops its avahi-daemon and waits until it is gone
#   mdns-lab.sh --start-avahi      (inside a lab) starts it again and waits until it serves the bus
#
# The lab: a veth pair, mdns0 (10.214.0.1/24) and mdns1 (10.214.0.2/24), both ends in the namespace,
# multicast on, with no route out; lo up. avahi-daemon answers on mdns0 only (IPv4, host name
# tolvane-mdns-lab.local, no wide area, no static services), so a service is listed once, with mdns0's
# address. Private tmpfs folders hide /run/avahi-daemon (its pid file and socket) and the host's lock
# files (/run/lock), and hold the lab's own files in /run/tolvane-mdns-lab; the mount points are made on
# the host if missing, left empty.
#
# COMMAND gets:
#   DBUS_SYSTEM_BUS_ADDRESS      the lab's system bus (libdbus, and so libavahi-client, use it)
#   TOLVANE_MDNS_LAB_ADDRESS     10.214.0.1: where a server in the lab listens, and what avahi gives out
#   TOLVANE_MDNS_LAB_INTERFACE   mdns0
#   TOLVANE_MDNS_LAB_AVAHI_PID   avahi-daemon's pid file (absent while it is stopped)
#   TOLVANE_MDNS_LAB_DIR         the lab's folder (configurations, the bus's socket, logs)
#   TOLVANE_MDNS_LAB_SCRIPT      this script, for --stop-avahi and --start-avahi
# avahi-daemon serves the bus (its state is "running") before COMMAND starts.
#
# Worth knowing when writing a test here: a service is browsed about 0.9 s after it is registered
# (avahi probes its name first) and its removal is told 1.0 s after its owner goes. ser2net without
# a reachable bus never advertises ("Unable to start mdns: Out of memory"); started while avahi-daemon
# is stopped, it advertises once the daemon is back, but one that runs across --stop-avahi and
# --start-avahi stays unadvertised until restarted. avahi-publish and avahi-browse end with the daemon.
#
# Every process in the lab, COMMAND's too, ends when COMMAND does, however the lab ends: the PID
# namespace's first process is this script. TERM, INT and HUP reach COMMAND as TERM; if this script is
# killed, the lab goes with it.
# Exits 77 (a skipped test) when not root or when a program is missing, but 1 under CI (CI set, and not
# "false"); 1 with the reason when the lab cannot be made.
set -euo pipefail

lab_address=10.214.0.1
lab_interface=mdns0
lab_dir=/run/tolvane-mdns-lab
avahi_dir=/run/avahi-daemon
avahi_pid=$avahi_dir/pid
script=$(readlink -f "${BASH_SOURCE[0]}")

fail() {
    echo "mdns-lab: $*" >&2
    exit 1
}
# CI's fresh root is set up for the lab: a skip there would hide a broken set-up.
skip() {
    if [ -n "${CI:-}" ] && [ "${CI:-}" != false ]; then
        echo "mdns-lab: FAIL: the lab cannot run here, and CI=$CI needs it to: $*" >&2
        exit 1
    fi
    echo "mdns-lab: SKIP: $*" >&2
    exit 77
}

# Polls up to $1 seconds for the command after it to succeed.
wait_for() {
    local tenths=$(($1 * 10))
    shift
    while ! "$@" 2>/dev/null; do
        tenths=$((tenths - 1))
        [ "$tenths" -gt 0 ] || return 1
        sleep 0.1
    done
}

ended() { ! kill -0 "$1"; }
link_up() { ip -o link show "$1" | grep -q LOWER_UP; }
# AVAHI_SERVER_RUNNING is 2: the host name is established and services can be published and found.
avahi_running() {
    dbus-send --system --print-reply=literal --reply-timeout=1000 --dest=org.freedesktop.Avahi / \
        org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -qw 2
}

start_avahi() {
    [ ! -e "$avahi_pid" ] || fail "avahi-daemon already runs (pid file $avahi_pid)"
    # In the foreground its messages go to the log rather than to a syslog the lab lacks; it writes its
    # pid file all the same.
    avahi-daemon --file="$lab_dir/avahi-daemon.conf" --no-chroot --no-drop-root --no-rlimits \
        --no-proc-title </dev/null >>"$lab_dir/avahi-daemon.log" 2>&1 &
    wait_for 10 avahi_running || fail "avahi-daemon did not come up within 10 s: $(tail -n 5 "$lab_dir/avahi-daemon.log")"
}

stop_avahi() {
    local pid
    pid=$(cat "$avahi_pid" 2>/dev/null) || fail "avahi-daemon does not run (no $avahi_pid)"
    kill "$pid" 2>/dev/null || true
    if ! wait_for 5 ended "$pid"; then
        kill -KILL "$pid" 2>/dev/null || true
        wait_for 2 ended "$pid" || fail "avahi-daemon (pid $pid) did not end"
    fi
    # It removes its pid file itself; after a kill it cannot.
    rm -f "$avahi_pid"
}

in_lab() {
    if [ "${TOLVANE_MDNS_LAB_DIR:-}" != "$lab_dir" ] || [ ! -e "$lab_dir/avahi-daemon.conf" ]; then
        fail "$1 works only inside a lab (in the COMMAND that mdns-lab.sh runs)"
    fi
}

write_configurations() {
    # The system bus's own policy, with Avahi's holes in it as Debian installs them.
    cat >"$lab_dir/system-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$lab_dir/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <include>/usr/share/dbus-1/system.d/avahi-dbus.conf</include>
</busconfig>
EOF
    cat >"$lab_dir/avahi-daemon.conf" <<EOF
[server]
host-name=tolvane-mdns-lab
use-ipv4=yes
use-ipv6=no
allow-interfaces=$lab_interface
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-aaaa-on-ipv4=no
[reflector]
enable-reflector=no
[rlimits]
EOF
}

# Inside the new namespaces, as their first process.
run_lab() {
    # unshare was asked to leave propagation alone: it cannot change a chroot's root, which is no mount
    # point when the chroot is a plain folder (as in the fresh-root check). Then the mounts in sight
    # must be private already, or the lab's would show on the host.
    if ! mount --make-rprivate / 2>/dev/null; then
        # Each shared mount in sight is made private in the lab's own namespace instead.
        local point
        while read -r point; do
            mount --make-private "$(printf '%b' "$point")" 2>/dev/null || true
        done < <(awk '/ shared:/ { print $5 }' /proc/self/mountinfo)
        if grep -q ' shared:' /proc/self/mountinfo; then
            fail "cannot keep the lab's mounts from the host: / is no mount point here, and these mounts are" \
                "shared: $(awk '/ shared:/ { printf "%s ", $5 }' /proc/self/mountinfo)"
        fi
    fi
    # The PID namespace's own view, for tools that read /proc.
    mount -t proc -o nosuid,nodev,noexec proc /proc
    mount -t tmpfs -o mode=0755,size=16m tolvane-mdns-lab "$lab_dir"
    mount -t tmpfs -o mode=0755,size=1m tolvane-mdns-lab "$avahi_dir"
    # ser2net leaves its UUCP lock files behind when stopped, and those naming a pty by number (LCK.136.009)
    # carry a pid of the lab's own namespace: in a later lab that pid is likely alive again, and the
    # board's pty would be refused as in use. A lock folder of the lab's own goes with the lab.
    local lock_dir
    for lock_dir in $(readlink -f /run/lock /var/lock | sort -u); do
        [ ! -d "$lock_dir" ] || mount -t tmpfs -o mode=1777,size=1m tolvane-mdns-lab "$lock_dir"
    done
    # The host's static services (ssh, sftp...) are none of the lab's business.
    if [ -d /etc/avahi/services ]; then
        mkdir "$lab_dir/services"
        mount --bind "$lab_dir/services" /etc/avahi/services
    fi

    # No IPv6 on the pair: the lab is IPv4 only, and neither end sends router solicitations.
    echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6 2>/dev/null || true
    ip link set lo up
    ip link add "$lab_interface" type veth peer name mdns1
    ip addr add "$lab_address/24" dev "$lab_interface"
    ip addr add 10.214.0.2/24 dev mdns1
    ip link set "$lab_interface" multicast on up
    ip link set mdns1 multicast on up
    wait_for 5 link_up "$lab_interface" || fail "$lab_interface did not come up"

    write_configurations
    export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$lab_dir/system_bus_socket
    dbus-daemon --config-file="$lab_dir/system-bus.conf" --nofork --nosyslog >"$lab_dir/dbus-daemon.log" 2>&1 &
    wait_for 5 dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null ||
        fail "the lab's dbus-daemon did not come up: $(tail -n 5 "$lab_dir/dbus-daemon.log")"
    start_avahi

    export TOLVANE_MDNS_LAB_ADDRESS=$lab_address TOLVANE_MDNS_LAB_INTERFACE=$lab_interface
    export TOLVANE_MDNS_LAB_AVAHI_PID=$avahi_pid TOLVANE_MDNS_LAB_DIR=$lab_dir TOLVANE_MDNS_LAB_SCRIPT=$script
    # As the namespace's first process this shell ignores signals it has no trap for: pass them on, so
    # COMMAND can end cleanly; whatever is left goes with this shell.
    local status=0 child
    "$@" &
    child=$!
    trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
    wait "$child" || status=$?
    # A trapped signal ends the first wait early.
    while kill -0 "$child" 2>/dev/null; do wait "$child" || status=$?; done
    exit "$status"
}

case ${1:-} in
--stop-avahi)
    in_lab --stop-avahi
    stop_avahi
    exit 0
    ;;
--start-avahi)
    in_lab --start-avahi
    start_avahi
    exit 0
    ;;
--inside)
    shift
    run_lab "$@"
    ;;
"" | -*)
    echo "usage: mdns-lab.sh COMMAND [ARG...] | --stop-avahi | --start-avahi" >&2
    exit 2
    ;;
esac

[ "$(id -u)" -eq 0 ] || skip "needs root (network and mount namespaces)"
for program in unshare setpriv ip mount dbus-daemon dbus-send avahi-daemon avahi-browse avahi-publish; do
    command -v "$program" >/dev/null || skip "$program is missing (scripts/setup-debian.sh installs it)"
done
[ -r /usr/share/dbus-1/system.d/avahi-dbus.conf ] || skip "avahi-daemon's D-Bus policy is missing (package avahi-daemon)"
[ -d /etc/avahi ] || skip "/etc/avahi is missing (package avahi-daemon)"
mkdir -p "$lab_dir" "$avahi_dir"
# Propagation and /proc are seen to inside: unshare's --mount-proc would unmount a /proc still shared
# with the host. If this script is killed, setpriv's death signal takes unshare down, and --kill-child
# the lab's first process, and with it the lab.
setpriv --pdeathsig KILL unshare --net --mount --propagation unchanged --pid --fork --kill-child \
    bash "$script" --inside "$@" &
lab=$!
# unshare ignores TERM and INT, and INT is ignored in the background: the lab's first process gets TERM,
# and passes it on to COMMAND.
stop_lab() {
    local first=
    read -r first _ <"/proc/$lab/task/$lab/children" 2>/dev/null || true
    [ -z "$first" ] || kill -TERM "$first" 2>/dev/null || true
}
trap stop_lab TERM INT HUP
status=0
wait "$lab" || status=$?
# A trapped signal ends a wait early.
while kill -0 "$lab" 2>/dev/null; do wait "$lab" || status=$?; done
exit "$status"
