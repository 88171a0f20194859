#!/usr/bin/env bash
# Runs the README's two commands on a fresh Debian 12: makes a minimal bookworm root with mmdebstrap,
# copies this checkout into it (tracked and new files, no build folders) and runs there
#   scripts/test.sh                 set-up script, build, the whole suite, fuzzing, sanitizer suite
#   scripts/run-console.sh --smoke  the console comes up under Xvfb against the simulated board
#   scripts/check-package.sh        the .deb: checked, installed, run and purged
# Nothing installed on this machine reaches the root, so a package missing from scripts/setup-debian.sh
# fails here. Needs root (mmdebstrap, mounts, chroot); uses sudo when not root.
#
#   scripts/check-fresh.sh [--quick] [--no-cache] [--keep]
#     --quick     scripts/test.sh --quick (the normal build's suite only) before the smoke run
#     --no-cache  build the base root anew instead of the cached one
#     --keep      keep the root afterwards for a look inside (its folder is printed)
#
# The base root is cached as a tarball in $TOLVANE_FRESH_CACHE (default /var/cache/tolvane-fresh) for a
# week; everything else is made anew on every run. The run happens in its own mount and PID namespaces,
# so its mounts and processes end with it, however it ends.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=() cache=1 keep=0
for arg in "$@"; do
    case $arg in
    --quick) quick=(--quick) ;;
    --no-cache) cache=0 ;;
    --keep) keep=1 ;;
    *)
        echo "usage: $0 [--quick] [--no-cache] [--keep]" >&2
        exit 2
        ;;
    esac
done

if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null; then exec sudo "$0" "$@"; fi
    echo "$0: a fresh root needs root rights (mounts, chroot), and sudo is not installed" >&2
    exit 1
fi

if ! command -v mmdebstrap >/dev/null; then
    echo "Installing mmdebstrap"
    DEBIAN_FRONTEND=noninteractive apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap >/dev/null
fi

mirrors=(
    "deb http://deb.debian.org/debian bookworm main"
    "deb http://deb.debian.org/debian bookworm-updates main"
    "deb http://deb.debian.org/debian-security bookworm-security main"
)
make_base() {
    # mmdebstrap takes mirrors from standard input when it is not a terminal: give it none.
    mmdebstrap --quiet --variant=minbase bookworm "$1" "${mirrors[@]}" </dev/null
}

work=$(mktemp -d /var/tmp/tolvane-fresh.XXXXXX)
root=$work/root
cleanup() {
    local status=$?
    if [ "$keep" -eq 1 ]; then
        echo "The root is kept in $root"
    else
        # The mounts lived in the run's own namespace; none is visible here, so this stays on disk.
        rm -rf --one-file-system "$work"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

started=$SECONDS
cache_dir=${TOLVANE_FRESH_CACHE:-/var/cache/tolvane-fresh}
base=$cache_dir/bookworm-minbase.tar
if [ "$cache" -eq 1 ] && [ -n "$(find "$base" -mtime -7 2>/dev/null)" ]; then
    echo "== fresh root: minimal Debian 12 from the cached base ($base)"
else
    echo "== fresh root: making a minimal Debian 12 with mmdebstrap"
    if [ "$cache" -eq 1 ]; then
        mkdir -p "$cache_dir"
        make_base "$work/base.tar"
        mv "$work/base.tar" "$base"
    else
        base=$work/base.tar
        make_base "$base"
    fi
fi
mkdir "$root"
tar -xf "$base" -C "$root"
rm -f "$work/base.tar"
cp /etc/resolv.conf "$root/etc/resolv.conf"

# A clean copy: what git tracks plus new files it does not ignore, as they are in the work tree.
mkdir "$root/src"
git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$root/src"
echo "   ready in $((SECONDS - started)) s"

inner=$(
    cat <<'EOF'
set -euo pipefail
root=$1
shift
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --rbind /dev "$root/dev"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
mount -t tmpfs tmpfs "$root/dev/shm"
exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb CI="${CI:-}" \
    FUZZ_SECONDS="${FUZZ_SECONDS:-30}" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c 'cd /src && scripts/test.sh "$@" && scripts/run-console.sh --smoke && scripts/check-package.sh' _ "$@"
EOF
)
echo "== in the fresh root: scripts/test.sh ${quick[*]}, scripts/run-console.sh --smoke, scripts/check-package.sh"
status=0
unshare --mount --propagation private --pid --fork --kill-child \
    bash -c "$inner" _ "$root" "${quick[@]}" </dev/null || status=$?
minutes=$(((SECONDS - started + 59) / 60))
if [ "$status" -eq 0 ]; then
    echo "== fresh Debian 12: both README commands passed (${minutes} min)"
else
    echo "== fresh Debian 12: FAILED with status $status after ${minutes} min" >&2
fi
exit "$status"
