#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests, the fuzzing, the benchmarks and the demo
# need, if any is missing. Runs apt-get as root, or through sudo for another user.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ pkg-config
    # Qt 6 (Qt6Gui's CMake package looks for the OpenGL headers)
    qt6-base-dev qt6-svg-dev libgl-dev
    # benchmarks, fuzzing and the sanitizer build
    libbenchmark-dev clang libclang-rt-14-dev
    # headless runs of the window, the demo's smoke run, and the faces the layout is measured in;
    # a window manager and its remote control for closing the window as a desktop does
    xvfb xauth xdotool openbox wmctrl fonts-dejavu-core fonts-liberation
    # the Debian package: dpkg-buildflags and dpkg-shlibdeps for building it, then its checks
    dpkg-dev file desktop-file-utils appstream lintian
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "$0: these packages are missing: ${missing[*]}" >&2
        echo "Installing them needs root: run this script as root, or install sudo." >&2
        exit 1
    fi
    sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
# apt's own progress would bury the build's output; it is shown when something goes wrong.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o Dpkg::Use-Pty=0)
if ! { "${apt[@]}" update && "${apt[@]}" install --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "$0: installing the packages above failed" >&2
    exit 1
fi
echo "Installed them and what they need ($(grep -c '^Setting up' "$log") packages)."
