#!/usr/bin/env bash
# Builds the Debian package of the console and the simulated board: a Release build with Debian's
# hardening flags (dpkg-buildflags), put together by CPack with Depends worked out from the programs
# (dpkg-shlibdeps). Prints the package's path as its last line.
#   BUILD_DIR  build folder (default build-package); the .deb is made there
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh

build=${BUILD_DIR:-build-package}
# All of Debian's hardening, immediate binding included (lintian looks for it).
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
# The install step builds only what is installed (tolvane_data: compressed manual pages, changelog),
# not the tests and benchmarks.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DTOLVANE_BENCH=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
    -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)"
cmake --build "$build" -j2 --target tolvane-console tolvane-board-sim tolvane_data
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)
debs=("$build"/*.deb)
[ -f "${debs[0]}" ] || {
    echo "$0: CPack made no .deb in $build" >&2
    exit 1
}
echo "${debs[0]}"
