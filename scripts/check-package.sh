#!/usr/bin/env bash
# Builds the Debian package and checks it as an engineer would meet it: its menu entry, metainfo and
# form (desktop-file-validate, appstreamcli, lintian: errors fail, warnings are printed), then
# installs it with apt-get, runs both installed programs (options, manual pages, the console against
# the simulated board under Xvfb) and purges it again, failing if anything of it stays behind.
# Meant for a throwaway root of the release the package was built for, such as scripts/check-fresh.sh
# makes: it installs and removes the package system-wide and needs root.
#   scripts/check-package.sh [PACKAGE.deb]   check this package instead of building one
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
    echo "$0: installs the package system-wide, so it needs root (run it in a throwaway root)" >&2
    exit 1
fi

if [ $# -gt 0 ]; then
    deb=$1
else
    deb=$(scripts/package.sh | tail -n 1)
fi
deb=$(realpath "$deb")
package=$(dpkg-deb -f "$deb" Package)
echo "== $deb"
dpkg-deb -f "$deb" Package Version Architecture Section Maintainer Depends
# Its Depends were worked out on one release; installed on another, apt may refuse it or the programs
# may not start. scripts/package.sh names the release in the version.
version=$(dpkg-deb -f "$deb" Version)
here=$(. /etc/os-release && echo "${VERSION_ID:-}")
if [[ $version == *+deb* ]] && [[ $version != *+deb"$here" ]]; then
    echo "package: $version was built for another release than this one (Debian $here)" >&2
    exit 1
fi
depends=$(dpkg-deb -f "$deb" Depends)
# libssl3 (libssl3t64 on Debian 13) and libavahi-client3 are loaded when a TLS port opens or the network
# browse starts, so only CMakeLists.txt names them.
for library in libqt6widgets6 libqt6svg6 libssl3 libavahi-client3 libc6; do
    [[ $depends == *"$library"* ]] || {
        echo "package: Depends does not name $library: $depends" >&2
        exit 1
    }
done

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"

echo "== desktop-file-validate, appstreamcli validate"
desktop-file-validate "$unpacked/usr/share/applications/$package.desktop"
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml

echo "== lintian (errors fail, warnings are shown)"
if ! lintian --fail-on error --tag-display-limit 0 "$deb"; then
    echo "package: lintian found errors" >&2
    exit 1
fi

# What was here before the package: the purge must take away everything else of it.
declare -A existed
while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then existed[$path]=1; fi
done < <(dpkg-deb -c "$deb" | awk '{ sub(/^\./, "", $6); sub(/\/$/, "", $6); if ($6 != "") print $6 }')

echo "== apt-get install $deb"
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o Dpkg::Use-Pty=0)
"${apt[@]}" install "$deb" >/dev/null
mapfile -t installed < <(dpkg -L "$package")

echo "== the installed programs"
# The console reads its command line in a Qt application, which needs a platform even for --version;
# the time limit turns a console that ignores its options (and opens its window) into a failure.
console() { QT_QPA_PLATFORM=offscreen timeout 20 tolvane-console "$@"; }
console --version
tolvane-board-sim --version
tolvane-board-sim --help >/dev/null

# Every option --help names is in the manual page's OPTIONS and the other way round.
options_in() {
    sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' |
        grep -o -E -e '(^|[[:space:],([])--?[A-Za-z][A-Za-z-]*' | sed -E 's/^[[:space:],([]//' | sort -u
}
for program in tolvane-console tolvane-board-sim; do
    page=/usr/share/man/man1/$program.1.gz
    help=$(if [ "$program" = tolvane-console ]; then console --help; else "$program" --help; fi)
    if ! diff <(options_in <<<"$help") <(zcat "$page" | sed -n '/^\.SH OPTIONS/,/^\.SH /p' | options_in); then
        echo "package: $program --help and $page name different options (< help, > manual page)" >&2
        exit 1
    fi
done
entry=/usr/share/applications/$package.desktop
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
icon=$(sed -n 's/^Icon=//p' "$entry")
command -v "$exec_name" >/dev/null && [ -f "/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || {
    echo "package: the menu entry's program ($exec_name) or icon ($icon) is not installed" >&2
    exit 1
}
echo "options match the manual pages; the menu entry starts $(command -v "$exec_name")"

scripts/smoke-window.sh tolvane-board-sim tolvane-console

echo "== apt-get remove --purge $package"
"${apt[@]}" remove --purge "$package" >/dev/null
state=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
if [ -n "$state" ] && [ "$state" != not-installed ]; then
    echo "package: $package is $state after the purge" >&2
    exit 1
fi
left=()
for path in "${installed[@]}"; do
    [ "$path" != /. ] && [ -z "${existed[$path]:-}" ] || continue
    [ -e "$path" ] || [ -L "$path" ] || continue
    # A folder that a package pulled in with this one also holds stays, rightly.
    dpkg-query -S "$path" >/dev/null 2>&1 && continue
    left+=("$path")
done
if [ ${#left[@]} -gt 0 ]; then
    echo "package: the purge left behind: ${left[*]}" >&2
    exit 1
fi
echo "== the package passed: checked, installed, run and purged without a trace (${#installed[@]} paths)"
