#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through CTest: the normal build with
# the virtual-machine lab's tests, the fuzz targets briefly, then the same suite under
# AddressSanitizer/UndefinedBehaviorSanitizer with leaks reported. --quick runs the normal build's tests
# only.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh
# The lab's kernel and initramfs come from Debian's archive too (a no-op once cached). Without them the
# lab's tests are skipped, or fail under CI.
scripts/vm-lab.sh prepare || echo "scripts/vm-lab.sh prepare failed: the lab's tests will not run."

jobs=$(scripts/build-jobs.sh)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_LAB_TESTS=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j2
# CTest shows nothing of a skipped test: say why the lab's tests did not run.
lab=$(scripts/vm-lab.sh check 2>&1) || echo "The lab's tests (label lab) were skipped: $lab"
[ "${1:-}" = "--quick" ] && exit 0

scripts/fuzz.sh "${FUZZ_SECONDS:-30}"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_SANITIZE=ON -DTOLVANE_BENCH=OFF
cmake --build build-asan -j"$jobs"
# Qt 6.8 asks the desktop portal over D-Bus at start-up and, where no session bus answers (a minimal
# root, CI), never frees that call's watcher: a leak of Qt's own that would fail every run of the window.
# Qt leaves the portal alone with QT_NO_XDG_DESKTOP_PORTAL; the program's own leaks are still reported.
# Likewise on an X server, where libdbus starts a session bus of its own through dbus-launch (installed
# with the mDNS lab's D-Bus tools) and Qt's D-Bus thread never frees what it last read from it: a session
# bus address that leads nowhere keeps that bus from being started.
DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/no-session-bus QT_NO_XDG_DESKTOP_PORTAL=1 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j2
