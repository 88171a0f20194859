#!/usr/bin/env bash
# Builds the Debian package of the console and the simulated board: a Release build with Debian's
# hardening flags (dpkg-buildflags), put together by CPack with Depends worked out from the programs
# (dpkg-shlibdeps). Prints the package's path as its last line.
# Those Depends hold for the release it is built on, so the version names it: 1.0-1+deb12 on Debian 12,
# 1.0-1+deb13 on Debian 13 (tolvane-console_1.0-1+deb13_amd64.deb); the newer release's sorts higher.
#   BUILD_DIR  build folder (default build-package); the .deb is made there
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh

build=${BUILD_DIR:-build-package}
revision=1 distribution=unstable
if [ -r /etc/os-release ] && [ "$(. /etc/os-release && echo "${ID:-}")" = debian ]; then
    number=$(. /etc/os-release && echo "${VERSION_ID:-}")
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$number" ] && revision=1+deb$number
    [ -n "$codename" ] && distribution=$codename
fi
# All of Debian's hardening, immediate binding included (lintian looks for it).
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
# The install step builds only what is installed (tolvane_data: compressed manual pages, changelog; the
# SVG module), not the tests and benchmarks. The module is linked with the programs' hardening flags.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DTOLVANE_BENCH=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
    -DTOLVANE_PACKAGE_REVISION="$revision" -DTOLVANE_PACKAGE_DISTRIBUTION="$distribution" \
    -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" \
    -DCMAKE_MODULE_LINKER_FLAGS="$(flags LDFLAGS)"
cmake --build "$build" -j"$(scripts/build-jobs.sh)" --target tolvane-console tolvane_svg_image tolvane-board-sim \
    tolvane_data
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)
debs=("$build"/*.deb)
[ -f "${debs[0]}" ] || {
    echo "$0: CPack made no .deb in $build" >&2
    exit 1
}
echo "${debs[0]}"
