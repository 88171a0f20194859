#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests (the virtual-machine lab's too), the fuzzing,
# the benchmarks, the demo and the package need, if any is missing. Runs apt-get as root, or through sudo
# for another user.
#
# Made for Debian 12 (bookworm) and Debian 13 (trixie). Names that differ between releases are worked
# out from the archive, not listed per release: the sanitizer and fuzzer runtime is the one that belongs
# to the clang the release installs. On another system it says what it found and what it looked for,
# and installs nothing.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ pkg-config
    # Qt 6 (Qt6Gui's CMake package looks for the OpenGL headers)
    qt6-base-dev qt6-svg-dev libgl-dev
    # fontconfig, which the start-up reads on a thread of its own
    libfontconfig-dev
    # benchmarks, fuzzing and the sanitizer build (clang's runtime is added below)
    libbenchmark-dev clang
    # headless runs of the window, the demo's smoke run, and the faces the layout is measured in;
    # a window manager and its remote control for closing the window as a desktop does
    xvfb xauth xdotool openbox wmctrl fonts-dejavu-core fonts-liberation
    # the Debian package: dpkg-buildflags and dpkg-shlibdeps for building it, then its checks
    dpkg-dev file desktop-file-utils appstream lintian
    # the virtual-machine lab (scripts/vm-lab.sh): qemu, and what its prepare needs to unpack a kernel's
    # modules and build an initramfs; inotify-tools for waiting on device nodes in the guest
    qemu-system-x86 kmod cpio gzip xz-utils binutils inotify-tools
    # boards over the network: the server the tests run on the loopback address, and ip for the
    # network namespace of the silent-network test
    ser2net iproute2
    # TLS to a served board: OpenSSL to build with, and its tool for the tests' certificates
    libssl-dev openssl
    # boards found by mDNS: the Avahi client library to build with; the tests' lab runs a system bus and
    # an avahi-daemon of its own (tests/support/mdns-lab.sh), and browses and publishes with avahi-utils
    libavahi-client-dev avahi-daemon avahi-utils dbus-daemon dbus-bin
    # the timed log's search: RE2, regular expressions matched in linear time
    libre2-dev
)

release=unknown release_name="an unknown system"
if [ -r /etc/os-release ]; then
    # shellcheck disable=SC1091
    release=$(. /etc/os-release && echo "${ID:-unknown} ${VERSION_ID:-}" | sed 's/ *$//')
    release_name=$(. /etc/os-release && echo "${PRETTY_NAME:-$release}")
fi
case $release in
"debian 12" | "debian 13") supported=1 ;;
*) supported=0 ;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
# The clang that `clang` stands for on this release, from its dependency on clang-N: installed, or
# in the archive.
clang_major() {
    local source
    if installed clang; then source=$(dpkg-query -W -f='${Depends}' clang); else source=$(apt-cache depends clang 2>/dev/null); fi
    grep -o -E '\bclang-[0-9]+\b' <<<"$source" | head -n 1 | cut -d- -f2
}
available() { [ -n "$(apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p' | grep -v '(none)')" ]; }

missing() {
    local p major
    for p in "${packages[@]}"; do installed "$p" || printf '%s\n' "$p"; done
    major=$(clang_major || true)
    if [ -n "$major" ]; then
        installed "libclang-rt-$major-dev" || printf '%s\n' "libclang-rt-$major-dev"
    else
        printf '%s\n' "libclang-rt-?-dev"
    fi
}

mapfile -t need < <(missing)
[ ${#need[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "$0: these packages are missing: ${need[*]}" >&2
        echo "Installing them needs root: run this script as root, or install sudo." >&2
        exit 1
    fi
    sudo=(sudo)
fi
if ! command -v apt-get >/dev/null; then
    echo "$0: found $release_name, which has no apt-get; supported are Debian 12 and Debian 13." >&2
    echo "Missing: ${need[*]}. To build by hand, see \"Building by hand\" in README.md." >&2
    exit 1
fi

# apt's own progress would bury the build's output; it is shown when something goes wrong.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o Dpkg::Use-Pty=0)
if ! "${apt[@]}" update >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "$0: apt-get update failed on $release_name" >&2
    exit 1
fi
# Every name is looked up before anything is installed, so a release that lacks one is told so
# instead of being left half set up.
mapfile -t need < <(missing)
unavailable=()
for p in "${need[@]}"; do available "$p" || unavailable+=("$p"); done
if [ ${#unavailable[@]} -gt 0 ] || [ "$supported" -eq 0 ]; then
    echo "$0: found $release_name; supported are Debian 12 and Debian 13." >&2
    echo "It looked for: ${need[*]}" >&2
    if [ ${#unavailable[@]} -gt 0 ]; then
        echo "Not in this system's archive: ${unavailable[*]}" >&2
    else
        echo "All of them are in this system's archive, but it is not a release this project is tested on." >&2
    fi
    echo "Nothing was installed. To build by hand, see \"Building by hand\" in README.md." >&2
    exit 1
fi

echo "Installing on $release_name: ${need[*]}"
if ! "${apt[@]}" install --no-install-recommends "${need[@]}" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "$0: installing the packages above failed" >&2
    exit 1
fi
echo "Installed them and what they need ($(grep -c '^Setting up' "$log") packages)."
