#!/usr/bin/env bash
# Fails when a file includes from a folder above its own, when a folder that must stay plain C++ (the
# logic, the window's code) includes Qt, or when sources sit in a folder the table below does not place.
# Lowest first: link/ (the wire) is under everything; display/ and plans/ stand on it; those three are
# the logic library and touch neither Qt nor the platform. platform/ stands on the logic, its own folders
# one way (eventloop/ under everything; startup/, files/ and controls/ on it, controls/ also on startup/;
# network/ and views/ on controls/; serial/ on network/). console/, the window and its handlers, stands on all of it. Tests and benchmarks
# may use anything; the fuzzers only the logic; the simulated board nothing of the console's.
#   scripts/check-layers.sh [ROOT]    ROOT defaults to the source tree holding this script
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

logic="link display plans"
declare -A allowed=(
    [link]="link"
    [display]="link display"
    [plans]="link plans"
    [platform/eventloop]="$logic platform/eventloop"
    [platform/startup]="$logic platform/eventloop platform/startup"
    [platform/files]="$logic platform/eventloop platform/files"
    [platform/controls]="$logic platform/eventloop platform/startup platform/controls"
    [platform/network]="$logic platform/eventloop platform/startup platform/controls platform/network"
    [platform/serial]="$logic platform/eventloop platform/startup platform/controls platform/network platform/serial"
    [platform/views]="$logic platform/eventloop platform/startup platform/controls platform/views"
    [console]="$logic platform console"
    [fuzz]="$logic"
    [tools]=""
    [tests]="$logic platform console"
    [bench]="$logic platform console"
)
# The one include that runs back up: the integer conversion throws the platform's conversion error.
declare -A excused=(
    ["link/IntegerConversion.cpp platform/eventloop/Exception.h"]=1
    ["fuzz/fuzz_integer_conversion.cpp platform/eventloop/Exception.h"]=1
)
# Qt and the system's calls stay in platform/ (tests and benchmarks drive them).
plain_cpp="link display plans console fuzz tools"

# The table's folder that holds PATH, in $found: the longest entry that PATH starts with. Kept per path,
# and without a subshell, since it is asked for every include of every file.
declare -A found_for=()
folder_of() {
    local path=$1 best= key
    if [ -n "${found_for[$path]+set}" ]; then
        found=${found_for[$path]}
        return
    fi
    for key in "${!allowed[@]}"; do
        [[ $path == "$key"/* && ${#key} -gt ${#best} ]] && best=$key
    done
    found_for[$path]=$best
    found=$best
}

status=0
mapfile -t files < <(find link display plans platform console fuzz tools tests bench -type f \
                         \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null | sort)
for file in "${files[@]}"; do
    folder_of "$file"
    [ -n "$found" ] && continue
    echo "$file stands in no folder of the layer table"
    status=1
done
# Every quoted include of every file, in one pass: FILE:PATH.
while IFS=: read -r file used; do
    folder_of "$file"
    folder=$found
    [ -n "$folder" ] || continue
    # Only the console's own folders count; the rest are a tool's or a test's own include paths.
    [[ $used == */* ]] || continue
    [[ " $logic platform console " == *" ${used%%/*} "* ]] || continue
    folder_of "$used"
    target=${found:-${used%/*}}
    ok=0
    for entry in ${allowed[$folder]}; do
        [[ $target == "$entry" || $target == "$entry"/* ]] && ok=1
    done
    [ $ok = 1 ] || [ -n "${excused["$file $used"]:-}" ] && continue
    echo "$file includes $used, from $target/ above $folder/"
    status=1
done < <([ ${#files[@]} -eq 0 ] || awk '
    match($0, /^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*"/) {
        line = substr($0, RSTART, RLENGTH); sub(/^[^"]*"/, "", line); sub(/"$/, "", line)
        print FILENAME ":" line
    }' "${files[@]}")
# Qt stays out of the folders that must be plain C++, in one pass too.
while read -r file; do
    folder_of "$file"
    [[ " $plain_cpp " == *" ${found%%/*} "* ]] || continue
    echo "$file includes Qt outside platform/"
    status=1
done < <([ ${#files[@]} -eq 0 ] || grep -lE '^\s*#\s*include\s*<Q' "${files[@]}")
for folder in */; do
    folder=${folder%/}
    # A build tree holds generated sources of its own.
    [ -e "$folder/CMakeCache.txt" ] && continue
    [ -n "$(find "$folder" -type f \( -name '*.h' -o -name '*.cpp' \) -print -quit)" ] || continue
    placed=0
    for key in "${!allowed[@]}"; do [[ $key == "$folder" || $key == "$folder"/* ]] && placed=1; done
    [ $placed = 1 ] || {
        echo "$folder/ holds sources but has no place in the layer table"
        status=1
    }
done
for file in platform/*; do
    [ -d "$file" ] || { echo "$file stands outside platform/'s folders"; status=1; }
done
exit $status
