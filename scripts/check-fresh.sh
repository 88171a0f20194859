#!/usr/bin/env bash
# Runs the README's two commands on a fresh Debian 12 and a fresh Debian 13: for each release, makes a
# minimal root with mmdebstrap, copies this checkout into it (tracked and new files, no build folders)
# and runs there
#   scripts/test.sh                 set-up script, build, the whole suite, fuzzing, sanitizer suite
#   scripts/run-console.sh --smoke  the console comes up under Xvfb against the simulated board
#   scripts/check-package.sh        that release's .deb: checked, installed, run and purged
# Nothing installed on this machine reaches the roots, so a package missing from scripts/setup-debian.sh
# fails here. Needs root (mmdebstrap, mounts, chroot); uses sudo when not root.
#
#   scripts/check-fresh.sh [--suite bookworm|trixie|both] [--quick] [--no-cache] [--keep]
#     --suite     the release to check: bookworm (Debian 12), trixie (Debian 13) or both (the default)
#     --quick     scripts/test.sh --quick (the normal build's suite only) before the smoke run
#     --no-cache  build the base roots anew instead of the cached ones
#     --keep      keep the roots afterwards for a look inside (their folder is printed)
#
# Each release's base root is cached as a tarball in $TOLVANE_FRESH_CACHE (default
# /var/cache/tolvane-fresh) for a week; everything else is made anew on every run. Each run happens in
# its own mount and PID namespaces, so its mounts and processes end with it, however it ends. A release
# that fails does not stop the next from being checked; the status is 1 if any failed.
set -euo pipefail
cd "$(dirname "$0")/.."

args=("$@")
quick=() cache=1 keep=0 suites=(bookworm trixie)
usage() {
    echo "usage: $0 [--suite bookworm|trixie|both] [--quick] [--no-cache] [--keep]" >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case $1 in
    --suite)
        [ $# -ge 2 ] || usage
        case $2 in
        bookworm | trixie) suites=("$2") ;;
        both) suites=(bookworm trixie) ;;
        *) usage ;;
        esac
        shift
        ;;
    --quick) quick=(--quick) ;;
    --no-cache) cache=0 ;;
    --keep) keep=1 ;;
    *) usage ;;
    esac
    shift
done

if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null; then exec sudo "$0" "${args[@]}"; fi
    echo "$0: a fresh root needs root rights (mounts, chroot), and sudo is not installed" >&2
    exit 1
fi

if ! command -v mmdebstrap >/dev/null; then
    echo "Installing mmdebstrap"
    DEBIAN_FRONTEND=noninteractive apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap >/dev/null
fi

declare -A release_of=([bookworm]="Debian 12" [trixie]="Debian 13")
cache_dir=${TOLVANE_FRESH_CACHE:-/var/cache/tolvane-fresh}
work=$(mktemp -d /var/tmp/tolvane-fresh.XXXXXX)
cleanup() {
    local status=$?
    if [ "$keep" -eq 1 ]; then
        echo "The roots are kept in $work"
    else
        # The mounts lived in the run's own namespace; none is visible here, so this stays on disk.
        rm -rf --one-file-system "$work"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

make_base() {
    local suite=$1 target=$2
    # mmdebstrap takes mirrors from standard input when it is not a terminal: give it none.
    mmdebstrap --quiet --variant=minbase "$suite" "$target" \
        "deb http://deb.debian.org/debian $suite main" \
        "deb http://deb.debian.org/debian $suite-updates main" \
        "deb http://deb.debian.org/debian-security $suite-security main" </dev/null
}

inner=$(
    cat <<'EOF'
set -euo pipefail
root=$1
shift
# The root a mount point of its own, so that tests which make mount namespaces inside it (unshare sets
# its mounts private from /) run there rather than skip.
mount --bind "$root" "$root"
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

# One release: a fresh root from its cached base, a clean copy of the checkout, the three steps.
check_suite() {
    local suite=$1 release=${release_of[$1]} started=$SECONDS
    local root=$work/$suite base=$cache_dir/$suite-minbase.tar status=0
    if [ "$cache" -eq 1 ] && [ -n "$(find "$base" -mtime -7 2>/dev/null)" ]; then
        echo "== fresh root: minimal $release from the cached base ($base)"
    else
        echo "== fresh root: making a minimal $release with mmdebstrap"
        if [ "$cache" -eq 1 ]; then
            mkdir -p "$cache_dir"
            make_base "$suite" "$work/$suite-base.tar" || return 1
            mv "$work/$suite-base.tar" "$base"
        else
            base=$work/$suite-base.tar
            make_base "$suite" "$base" || return 1
        fi
    fi
    mkdir "$root"
    tar -xf "$base" -C "$root"
    rm -f "$work/$suite-base.tar"
    cp /etc/resolv.conf "$root/etc/resolv.conf"

    # A clean copy: what git tracks plus new files it does not ignore, as they are in the work tree.
    mkdir "$root/src"
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
        tar --null -T - -cf - | tar -xf - -C "$root/src"
    echo "   ready in $((SECONDS - started)) s"

    echo "== in the fresh $release root: scripts/test.sh ${quick[*]}, scripts/run-console.sh --smoke, scripts/check-package.sh"
    unshare --mount --propagation private --pid --fork --kill-child \
        bash -c "$inner" _ "$root" "${quick[@]}" </dev/null || status=$?
    local minutes=$(((SECONDS - started + 59) / 60))
    if [ "$status" -eq 0 ]; then
        echo "== fresh $release: both README commands and the package passed (${minutes} min)"
        # A passed root is of no further use unless asked to keep it; this frees its gigabytes before the next.
        [ "$keep" -eq 1 ] || rm -rf --one-file-system "$root"
    else
        echo "== fresh $release: FAILED with status $status after ${minutes} min" >&2
    fi
    return "$status"
}

total=$SECONDS
failed=()
for suite in "${suites[@]}"; do
    check_suite "$suite" || failed+=("${release_of[$suite]}")
done
minutes=$(((SECONDS - total + 59) / 60))
if [ ${#failed[@]} -gt 0 ]; then
    echo "== FAILED on ${failed[*]} (${minutes} min in all)" >&2
    exit 1
fi
echo "== passed on ${suites[*]} (${minutes} min in all)"
