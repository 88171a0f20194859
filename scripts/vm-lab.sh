#!/usr/bin/env bash
# A virtual-machine lab with a real USB serial driver: a Debian kernel under qemu, where dummy_hcd and a
# configfs CDC-ACM gadget give the kernel's own cdc_acm driver a /dev/ttyACM0, with /dev/ttyGS0 as the
# board's end of the cable. The guest runs a command in a copy-on-write view of this machine's `/`, so
# host-built programs run unchanged. See docs/vm-lab.md.
#
#   vm-lab.sh prepare                   gather kernel, modules and initramfs into the cache (Debian packages)
#   vm-lab.sh check                     exit 0 if the lab can run here, else say what is missing
#   vm-lab.sh run [-e NAME=VALUE]... -- CMD [ARG]...
#                                       boot, run CMD as root in the guest, power off, exit with CMD's status
# In the guest only:
#   vm-lab.sh unplug | plug             unbind / bind the gadget from its USB controller
#   vm-lab.sh wait-node [--gone] PATH [SECONDS]
#                                       wait until PATH exists (is gone), at most SECONDS (default 10)
#
# Environment: TOLVANE_LAB_CACHE (default /var/cache/tolvane-lab for root, else ~/.cache/tolvane-lab), TOLVANE_LAB_TIMEOUT (seconds for a
# whole run, default 600), TOLVANE_LAB_MEMORY (MiB, default 1024), TOLVANE_LAB_SHARE (the host folder the
# guest may write to, at the same path; default the current folder), TOLVANE_LAB_CONSOLE=1 (print the
# guest's console log after the run).
set -euo pipefail

# What the lab needs on the host. The guest's own pieces come from the archive at `prepare`.
host_packages=(qemu-system-x86 kmod cpio gzip xz-utils binutils inotify-tools)

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
tree=$(dirname "$here")
if [ "$(id -u)" -eq 0 ]; then cache=/var/cache/tolvane-lab; else cache=${XDG_CACHE_HOME:-$HOME/.cache}/tolvane-lab; fi
cache=${TOLVANE_LAB_CACHE:-$cache}
gadget=/sys/kernel/config/usb_gadget/tolvane
# The initramfs's layout: bump when prepare changes what it puts there, so an old cache is rebuilt.
cache_format=1

die() { printf 'vm-lab: %s\n' "$*" >&2; exit 2; }
say() { printf 'vm-lab: %s\n' "$*" >&2; }

usage() {
    if [ "$1" = 0 ]; then sed -n '7,15p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; else sed -n '7,15p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; fi
    exit "$1"
}

missing_host_packages() {
    local p
    for p in "${host_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || printf '%s\n' "$p"
    done
}

require_host_packages() {
    local missing
    missing=$(missing_host_packages | tr '\n' ' ')
    [ -z "$missing" ] || die "missing host packages: ${missing% } (install them: apt-get install ${missing% })"
}

# --- prepare --------------------------------------------------------------------------------------

guest_modules=(configfs libcomposite usb_f_acm dummy_hcd cdc_acm virtio_pci 9pnet_virtio 9p overlay)

# Debian 12 packs modules under /lib/modules, Debian 13 under /usr/lib/modules, and may compress them.
modules_root() { if [ -d "$1/usr/lib/modules" ]; then echo "$1/usr/lib/modules"; else echo "$1/lib/modules"; fi; }

# The file that a path names among the unpacked packages, under / or /usr (Debian 13 ships files under
# /usr only), with symlinks followed there and not on this machine.
unpacked_file() {
    local rel=${1#/} hops=0 target
    [ -e "$unpacked/$rel" ] || [ -L "$unpacked/$rel" ] || case $rel in bin/* | sbin/* | lib/* | lib64/*) rel=usr/$rel ;; esac
    while [ -L "$unpacked/$rel" ] && [ $hops -lt 20 ]; do
        target=$(readlink "$unpacked/$rel")
        case $target in /*) rel=${target#/} ;; *) rel=$(dirname "$rel")/$target ;; esac
        [ -e "$unpacked/$rel" ] || [ -L "$unpacked/$rel" ] || case $rel in bin/* | sbin/* | lib/* | lib64/*) rel=usr/$rel ;; esac
        hops=$((hops + 1))
    done
    [ -f "$unpacked/$rel" ] || die "prepare: /${1#/} is in none of the packages fetched"
    echo "$unpacked/$rel"
}

# Copies a file from the unpacked packages into the initramfs root, which is merged-/usr whatever the
# release.
put() {
    local rel=${1#/} to
    case $rel in bin/* | sbin/* | lib/* | lib64/*) rel=usr/$rel ;; esac
    to=$root/$rel
    [ -e "$to" ] && return 0
    mkdir -p "$(dirname "$to")"
    cp "$(unpacked_file "$1")" "$to"
}

# Paths under the unpacked packages' top folders (relative; those missing on this release are skipped).
find_unpacked() {
    local top=() d
    for d in $1; do [ -d "$unpacked/$d" ] && top+=("$d"); done
    shift
    [ ${#top[@]} -gt 0 ] || return 0
    (cd "$unpacked" && find "${top[@]}" "$@")
}

# The shared objects an ELF file needs, found among the unpacked packages, and theirs in turn.
put_with_libraries() {
    local file=$1 soname found
    put "$file"
    for soname in $(readelf -d "$(unpacked_file "$file")" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        found=$(find_unpacked "lib lib64 usr/lib usr/lib64" -name "$soname" | head -n 1)
        [ -n "$found" ] || die "prepare: $soname, needed by $file, is in none of the packages fetched"
        [ -e "$root/usr/${found#usr/}" ] || put_with_libraries "$found"
    done
}

kernel_package() { apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n 1; }

cache_complete() {
    [ -s "$cache/vmlinuz" ] && [ -s "$cache/base.cpio.gz" ] && [ -s "$cache/stamp" ] &&
        grep -qx "format=$cache_format" "$cache/stamp"
}

prepare() {
    [ $# -eq 0 ] || die "prepare takes no arguments"
    require_host_packages
    if cache_complete; then
        say "cache $cache is complete ($(sed -n 's/^kernel=//p' "$cache/stamp")); nothing to do"
        return 0
    fi
    local started=$SECONDS work kernel_pkg version m mods f line download=(apt-get download -q=2)
    mkdir -p "$cache" || die "cannot make $cache: set TOLVANE_LAB_CACHE"
    # As root apt would hand the download to its _apt user, who cannot write the cache.
    [ "$(id -u)" -ne 0 ] || download+=(-o APT::Sandbox::User=root)
    work=$(mktemp -d "$cache/.prepare.XXXXXX")
    # shellcheck disable=SC2064
    trap "rm -rf '$work'" EXIT

    # The kernel: the package that linux-image-amd64 stands for on this release.
    kernel_pkg=$(kernel_package)
    if [ -z "$kernel_pkg" ] && [ "$(id -u)" -eq 0 ]; then
        # A machine whose package lists were cleaned (a container, a fresh root) knows no packages yet.
        say "apt knows no linux-image-amd64: apt-get update"
        apt-get update -qq || die "prepare: apt-get update failed"
        kernel_pkg=$(kernel_package)
    fi
    [ -n "$kernel_pkg" ] || die "prepare: apt knows no linux-image-amd64 (run apt-get update?)"
    say "fetching $kernel_pkg"
    (cd "$work" && "${download[@]}" "$kernel_pkg") || die "prepare: apt-get download $kernel_pkg failed"
    mkdir "$work/kernel"
    # Only the folders that hold the guest's modules and what they need: the whole package unpacks to
    # 400 MB on Debian 12 and makes depmod slow. A module needed from elsewhere is caught below.
    dpkg-deb --fsys-tarfile "$work"/linux-image-*.deb | tar -x -C "$work/kernel" --wildcards './boot/*' \
        '*/modules/*/modules.builtin*' '*/modules/*/modules.order' '*/modules/*/kernel/drivers/usb/*' \
        '*/modules/*/kernel/drivers/virtio/*' '*/modules/*/kernel/fs/*' '*/modules/*/kernel/net/9p/*'
    version=$(basename "$(find "$(modules_root "$work/kernel")" -mindepth 1 -maxdepth 1 -type d | head -n 1)")
    [ -f "$work/kernel/boot/vmlinuz-$version" ] || die "prepare: no vmlinuz-$version in $kernel_pkg"
    # modprobe -d wants DIR/lib/modules, and the package has no modules.dep.
    [ -e "$work/kernel/lib/modules" ] || ln -s usr/lib "$work/kernel/lib"
    depmod -b "$work/kernel" "$version"

    # The guest's userland: busybox for the shell and tools, udev for the /dev/serial links. Their
    # dependencies are fetched whole but only the shared objects that are needed go in.
    say "fetching busybox-static and udev with their dependencies"
    mkdir "$work/debs" "$work/unpacked"
    local pkgs
    pkgs=$(apt-cache depends --recurse --important busybox-static udev 2>/dev/null | grep -v '^[ <]' | sort -u)
    # shellcheck disable=SC2086
    (cd "$work/debs" && "${download[@]}" $pkgs) || die "prepare: apt-get download failed"
    for f in "$work"/debs/*.deb; do dpkg-deb -x "$f" "$work/unpacked"; done

    root=$work/root unpacked=$work/unpacked
    mkdir -p "$root"/usr/{bin,sbin,lib,lib64} "$root"/{dev,proc,sys,run,tmp,etc,newroot}
    for d in bin sbin lib lib64; do ln -s "usr/$d" "$root/$d"; done

    put_with_libraries bin/busybox
    for m in $("$(unpacked_file bin/busybox)" --list-full); do
        case $m in bin/* | sbin/*) m=usr/$m ;; esac
        [ -e "$root/$m" ] || ln -s /usr/bin/busybox "$root/$m"
    done
    local udevadm udevd
    udevadm=$(find_unpacked "bin usr/bin" -name udevadm | head -n 1)
    udevd=$(find_unpacked "lib usr/lib" -path '*/systemd/systemd-udevd' | head -n 1)
    [ -n "$udevadm" ] && [ -n "$udevd" ] || die "prepare: udevadm or systemd-udevd not found in udev"
    rm -f "$root/usr/bin/udevadm"
    put_with_libraries "$udevadm"
    mkdir -p "$root/usr/lib/systemd"
    if [ -L "$unpacked/$udevd" ]; then ln -s /usr/bin/udevadm "$root/usr/lib/systemd/systemd-udevd"; else put_with_libraries "$udevd"; fi
    # The rules and their helper programs; hwdb.d only names vendors, and is large.
    local udevdir
    udevdir=$(find_unpacked "lib usr/lib" -maxdepth 1 -name udev -type d | head -n 1)
    (cd "$unpacked/$udevdir" && find . -path ./hwdb.d -prune -o -type f -print) | while read -r f; do
        if readelf -h "$unpacked/$udevdir/$f" >/dev/null 2>&1; then put_with_libraries "$udevdir/${f#./}"; else put "$udevdir/${f#./}"; fi
    done
    # Shared objects loaded at run time rather than linked (udev 256 and later dlopen libkmod).
    for f in $(find_unpacked "lib usr/lib" -name 'libkmod.so.*'); do put_with_libraries "$f"; done
    local loader
    loader=$(readelf -l "$unpacked/$udevadm" | sed -n 's/.*interpreter: \(.*\)\]/\1/p')
    put "$loader"

    # The modules and the order to load them in.
    mods=$root/usr/lib/modules/$version
    mkdir -p "$mods"
    : >"$root/etc/lab-modules"
    for m in "${guest_modules[@]}"; do
        modprobe -d "$work/kernel" -S "$version" --show-depends "$m" || die "prepare: module $m not in $kernel_pkg"
    done | while read -r line; do
        case $line in
        builtin*) continue ;;
        insmod*) f=${line#insmod } f=${f%% *} ;;
        *) die "prepare: unexpected modprobe output: $line" ;;
        esac
        local name
        name=$(basename "$f")
        grep -qx "${name%%.ko*}.ko" "$root/etc/lab-modules" && continue
        case $name in
        *.ko.xz) xz -dc "$f" >"$mods/${name%.xz}" ;;
        *.ko.zst) zstd -qdc "$f" >"$mods/${name%.zst}" ;;
        *.ko.gz) gzip -dc "$f" >"$mods/${name%.gz}" ;;
        *.ko) cp "$f" "$mods/$name" ;;
        esac
        # The module's own list of what it needs: depmod sees only what was unpacked.
        for d in $(modinfo -F depends "$mods/${name%%.ko*}.ko" | tr ',-' ' _'); do
            tr - _ <"$root/etc/lab-modules" | grep -qx "$d.ko" ||
                die "prepare: $name needs $d, outside the folders unpacked from $kernel_pkg"
        done
        echo "${name%%.ko*}.ko" >>"$root/etc/lab-modules"
    done
    echo "$version" >"$root/etc/lab-kernel"

    (cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet -R 0:0 | gzip) >"$work/base.cpio.gz"
    cp "$work/kernel/boot/vmlinuz-$version" "$work/vmlinuz"
    mv "$work/vmlinuz" "$cache/vmlinuz"
    mv "$work/base.cpio.gz" "$cache/base.cpio.gz"
    printf 'format=%s\nkernel=%s\n' "$cache_format" "$version" >"$cache/stamp"
    say "cache $cache ready: kernel $version, $(du -sh "$cache" --exclude='.prepare.*' | cut -f1), in $((SECONDS - started)) s"
}

console_tail() {
    if [ -s "$1" ]; then
        tail -n 20 "$1" | sed 's/^/  | /' >&2
    else
        echo "  (empty: the kernel stopped before its console started, or the guest was stopped before that)" >&2
    fi
}

# --- run ------------------------------------------------------------------------------------------

run() {
    local envs=()
    while [ $# -gt 0 ]; do
        case $1 in
        -e) [ $# -ge 2 ] && [[ $2 == [A-Za-z_]*=* ]] || die "run: -e needs NAME=VALUE"; envs+=("$2"); shift 2 ;;
        --) shift; break ;;
        *) die "run: unknown option '$1' (the command goes after --)" ;;
        esac
    done
    [ $# -gt 0 ] || die "run: no command given (vm-lab.sh run -- CMD [ARG]...)"
    require_host_packages
    cache_complete || die "run: the cache $cache is missing or incomplete; run 'scripts/vm-lab.sh prepare' first"
    local timeout=${TOLVANE_LAB_TIMEOUT:-600} memory=${TOLVANE_LAB_MEMORY:-1024} share
    [[ $timeout =~ ^[1-9][0-9]*$ ]] || die "TOLVANE_LAB_TIMEOUT must be a number of seconds, not '$timeout'"
    [[ $memory =~ ^[1-9][0-9]*$ ]] || die "TOLVANE_LAB_MEMORY must be a number of MiB, not '$memory'"
    share=$(cd "${TOLVANE_LAB_SHARE:-.}" && pwd -P) || die "TOLVANE_LAB_SHARE is not a folder"
    [ "$share" != / ] || die "the writable share cannot be /"
    local cwd
    cwd=$(pwd -P)
    case $cwd/ in
    "$share"/* | "$tree"/*) ;;
    /tmp/*) die "run: the guest has a fresh /tmp, without $cwd; run from the folder to share or under it, or set TOLVANE_LAB_SHARE" ;;
    esac

    local rundir
    rundir=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-lab.XXXXXX")
    # shellcheck disable=SC2064
    trap "rm -rf '$rundir'" EXIT
    {
        printf 'cd -- %q || exit 126\n' "$cwd"
        for e in "${envs[@]}"; do printf 'export %q\n' "$e"; done
        printf 'exec'
        printf ' %q' "$@"
        printf '\n'
    } >"$rundir/cmd"
    printf 'LAB_SHARE=%q\nLAB_TREE=%q\nLAB_HELPER=%q\n' "$share" "$tree" "$here/vm-lab.sh" >"$rundir/lab.conf"
    # The init comes from the tree, so that changing it needs no new cache.
    (cd "$here/vm-lab" && echo init | cpio -o -H newc --quiet -R 0:0 | gzip) | cat "$cache/base.cpio.gz" - >"$rundir/initrd"

    # shellcheck disable=SC2054 # qemu's own comma lists
    local accel=(-accel tcg,thread=multi -cpu max)
    # /dev/kvm alone proves nothing: some hosts offer one on a processor without virtualisation, and a
    # stock kernel hangs under it.
    if grep -qwE 'vmx|svm' /proc/cpuinfo && [ -w /dev/kvm ]; then accel=(-accel kvm -cpu host); fi

    local fs=security_model=none,multidevs=remap
    local started=$EPOCHREALTIME rc=0 qemu interrupted=0
    timeout -k 10 "$timeout" qemu-system-x86_64 -nodefaults -no-user-config -display none -no-reboot \
        "${accel[@]}" -smp 1 -m "$memory" \
        -kernel "$cache/vmlinuz" -initrd "$rundir/initrd" \
        -append "console=ttyS0 panic=-1 quiet loglevel=4 rdinit=/init" \
        -serial "file:$rundir/console.log" \
        -chardev stdio,id=out,signal=off -serial chardev:out \
        -fsdev "local,id=hostroot,path=/,readonly=on,$fs" -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
        -fsdev "local,id=share,path=$share,$fs" -device virtio-9p-pci,fsdev=share,mount_tag=share \
        -fsdev "local,id=labrun,path=$rundir,$fs" -device virtio-9p-pci,fsdev=labrun,mount_tag=labrun \
        </dev/null &
    qemu=$!
    # timeout runs qemu in a process group of its own, out of reach of the terminal's Ctrl-C.
    trap 'interrupted=1; kill -TERM "$qemu" 2>/dev/null || true' INT TERM
    while :; do
        wait "$qemu" && rc=0 || rc=$?
        kill -0 "$qemu" 2>/dev/null || break
    done
    trap - INT TERM
    local ended=$EPOCHREALTIME
    [ "$interrupted" = 0 ] || { say "interrupted; the guest was stopped"; return 130; }

    [ "${TOLVANE_LAB_CONSOLE:-0}" = 1 ] && cat "$rundir/console.log" >&2
    if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
        say "the guest did not finish within $timeout s (TOLVANE_LAB_TIMEOUT); the end of its console:"
        console_tail "$rundir/console.log"
        return 124
    fi
    [ "$rc" -eq 0 ] || { say "qemu failed (exit $rc)"; return 125; }
    if [ ! -s "$rundir/status" ]; then
        say "the guest stopped without running the command; the end of its console:"
        console_tail "$rundir/console.log"
        return 125
    fi
    # The 9p server stamps the file with the host's clock when the guest writes it.
    local ready=
    [ -f "$rundir/ready" ] && ready=$(stat -c %.3Y "$rundir/ready")
    say "$(awk -v s="$started" -v r="${ready:-0}" -v e="$ended" 'BEGIN {
        if (r > 0) printf "boot to command %.1f s, ", r - s; printf "whole run %.1f s", e - s }')"
    return "$(cat "$rundir/status")"
}

# --- in the guest ---------------------------------------------------------------------------------

in_guest() { [ "${TOLVANE_LAB_GUEST:-}" = 1 ] && [ -d "$gadget" ] || die "$1 works only inside the lab's guest (vm-lab.sh run)"; }

unplug() {
    in_guest unplug
    [ -n "$(cat "$gadget/UDC")" ] || die "unplug: the gadget is not plugged in"
    echo "" >"$gadget/UDC"
}

plug() {
    in_guest plug
    [ -z "$(cat "$gadget/UDC")" ] || die "plug: the gadget is plugged in already"
    local udc
    udc=$(ls /sys/class/udc | head -n 1)
    [ -n "$udc" ] || die "plug: no USB device controller (is dummy_hcd loaded?)"
    echo "$udc" >"$gadget/UDC"
}

# inotify on the nearest folder that exists; the one-second cap covers a change made between the test
# and the watch.
wait_node() {
    local gone=0
    [ "${1:-}" = --gone ] && { gone=1; shift; }
    [ $# -ge 1 ] && [ $# -le 2 ] || die "wait-node [--gone] PATH [SECONDS]"
    local path=$1 limit=${2:-10} dir
    [[ $limit =~ ^[1-9][0-9]*$ ]] || die "wait-node: '$limit' is not a number of seconds"
    local deadline=$((SECONDS + limit))
    # -e follows a symlink: a /dev/serial link counts once it points at a node.
    while { [ $gone = 0 ] && [ ! -e "$path" ]; } || { [ $gone = 1 ] && [ -e "$path" ]; }; do
        [ "$SECONDS" -lt "$deadline" ] || die "wait-node: $path did not $([ $gone = 1 ] && echo go || echo appear) within $limit s"
        dir=$(dirname "$path")
        while [ ! -d "$dir" ]; do dir=$(dirname "$dir"); done
        inotifywait -qq -t 1 -e create -e moved_to -e delete -e moved_from "$dir" 2>/dev/null || true
    done
}

check() {
    [ $# -eq 0 ] || die "check takes no arguments"
    require_host_packages
    cache_complete || die "the cache $cache is missing or incomplete (scripts/vm-lab.sh prepare)"
}

[ $# -ge 1 ] || usage 2
command=$1
shift
case $command in
prepare) prepare "$@" ;;
check) check "$@" ;;
run) run "$@" ;;
unplug) unplug "$@" ;;
plug) plug "$@" ;;
wait-node) wait_node "$@" ;;
-h | --help | help) usage 0 ;;
*) die "unknown command '$command' (prepare, check, run, unplug, plug, wait-node)" ;;
esac
