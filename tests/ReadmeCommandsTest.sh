#!/usr/bin/env bash
# The README's port-folder commands as written, for root without XDG_RUNTIME_DIR and for a session that
# has it, in a /tmp of the test's own (a mount namespace): the links land in the folder the console and
# the simulated board use, a plan runs on a board found there, and no program says a word on standard
# error. Then the manual pages: the options they list are the programs' own, and man renders them
# without a warning.
#   tests/ReadmeCommandsTest.sh SOURCE_DIR CONSOLE BOARD_SIM
set -euo pipefail
source_dir=$1
console=$2
sim=$3

if [ "${TOLVANE_README_TEST_INSIDE:-}" != 1 ]; then
    case "$console$sim" in
    /tmp/*)
        echo "SKIP: the programs are under /tmp, which the test mounts a /tmp of its own over"
        exit 77
        ;;
    esac
    namespace=(unshare --mount)
    [ "$(id -u)" = 0 ] || namespace+=(--map-root-user)
    if ! "${namespace[@]}" true 2>/dev/null; then
        echo "SKIP: no mount namespace here"
        exit 77
    fi
    TOLVANE_README_TEST_INSIDE=1 exec "${namespace[@]}" bash "$0" "$@"
fi
mount --make-rprivate /
mount -t tmpfs tmpfs /tmp

status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

# The shell blocks of a page that name the port folder, each as one script.
blocks() {
    awk -v page="$1" '
        /^ *```sh$/ { inside = 1; text = ""; next }
        /^ *```/ && inside { inside = 0; if (text ~ /--port-folder/) printf "%s%c", text, 0; next }
        inside { text = text $0 "\n" }' "$1"
}

programs=$(mktemp -d)
ln -s "$console" "$programs/tolvane-console"
ln -s "$sim" "$programs/tolvane-board-sim"

# case | what the environment holds besides a minimal PATH and HOME | the folder expected
cases=(
    "root without XDG_RUNTIME_DIR||/tmp/tolvane-$(id -u)/ports"
    "a session with XDG_RUNTIME_DIR|XDG_RUNTIME_DIR=/tmp/run-user|/tmp/run-user/tolvane/ports"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name setting expected <<<"$row"
    work=$(mktemp -d)
    mkdir -p -m 700 /tmp/run-user
    fresh=(env -i "PATH=$programs:/usr/bin:/bin" "HOME=$work" $setting)
    run() { (cd "$work" && "${fresh[@]}" "$@"); }

    ran=0
    for page in "$source_dir/README.md" "$source_dir/docs/network.md"; do
        while IFS= read -r -d '' script; do
            ran=$((ran + 1))
            if ! run bash -euc "$script" 2>"$work/err"; then
                fail "$name: ${page#"$source_dir"/}: the block failed: $script$(cat "$work/err")"
            fi
            [ -s "$work/err" ] && fail "$name: ${page#"$source_dir"/}: said on standard error: $(cat "$work/err")"
        done < <(blocks "$page")
    done
    [ "$ran" -ge 2 ] || fail "$name: found $ran shell blocks that name the port folder"

    folder=$(run tolvane-console --port-folder 2>"$work/err")
    [ "$folder" = "$expected" ] || fail "$name: --port-folder says '$folder', not $expected"
    [ "$(readlink "$folder/COM1")" = /dev/ttyUSB0 ] || fail "$name: COM1 is not in $folder"
    [ "$(readlink "$folder/RACK3")" = rfc2217://rack3:2001 ] || fail "$name: RACK3 is not in $folder"

    (cd "$work" && exec "${fresh[@]}" tolvane-board-sim --name README1 >"$work/sim.out" 2>&1) &
    board=$!
    for _ in $(seq 100); do
        [ -L "$folder/README1" ] && break
        sleep 0.05
    done
    [ -L "$folder/README1" ] || fail "$name: the simulated board's link is not in $folder: $(cat "$work/sim.out")"
    listed=$(run tolvane-console --list-ports 2>>"$work/err")
    for port in COM1 RACK3 README1; do
        grep -qx "$port" <<<"$listed" || fail "$name: --list-ports does not list $port: $listed"
    done
    run tolvane-console --run "$source_dir/examples/plans/board-sim.plan" --port README1 >"$work/run.out" \
        2>>"$work/err" || fail "$name: the plan did not pass on README1: $(cat "$work/run.out")"
    kill "$board"
    wait "$board" || true
    [ -s "$work/err" ] && fail "$name: the console said on standard error: $(cat "$work/err")"
    rm -rf "$work" /tmp/run-user "/tmp/tolvane-$(id -u)"
done

# Every option a manual page lists in its SYNOPSIS and OPTIONS is one its program's --help lists, and
# the other way round.
options_of_page() {
    awk '/^\.SH /{ keep = ($2 == "SYNOPSIS" || $2 == "OPTIONS") } keep' "$1" |
        sed 's/\\-/-/g' | grep -o -- '--[a-z][a-z-]*' | sort -u
}
for row in "tolvane-console|$console" "tolvane-board-sim|$sim"; do
    IFS='|' read -r program path <<<"$row"
    page="$source_dir/data/man/$program.1"
    help=$("$path" --help 2>&1 | grep -o -- '--[a-z][a-z-]*' | sort -u)
    listed=$(options_of_page "$page")
    missing=$(comm -23 <(echo "$listed") <(echo "$help"))
    [ -z "$missing" ] || fail "$program.1 lists options that --help does not: $missing"
    undocumented=$(comm -13 <(echo "$listed") <(echo "$help"))
    [ -z "$undocumented" ] || fail "$program --help has options that $program.1 does not list: $undocumented"
    if command -v man >/dev/null; then
        warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    elif command -v groff >/dev/null; then
        warnings=$(groff -ww -man -Tutf8 "$page" 2>&1 >/dev/null)
    else
        warnings=
        echo "no man or groff here: $program.1 is not rendered"
    fi
    [ -z "$warnings" ] || fail "$program.1 renders with warnings: $warnings"
done
exit $status
