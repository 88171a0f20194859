#!/usr/bin/env bash
# scripts/check-layers.sh catches what it is there for: on a copy of the tree it passes, then fails on
# each planted fault in turn (an include that runs back up, Qt in the logic, a folder it does not place).
#   tests/LayersCheckTest.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for folder in link display plans platform console fuzz tools tests bench scripts; do
    cp -r "$source_dir/$folder" "$work/"
done
check() { bash "$work/scripts/check-layers.sh" "$work"; }
check >/dev/null || {
    echo "FAIL: the check refuses the tree as it stands" >&2
    exit 1
}

# file | line planted | what the check must say
faults=(
    'link/CommandFrames.cpp|#include "console/Unit1.h"|link/CommandFrames.cpp includes console/Unit1.h'
    'display/LineRing.cpp|#include "platform/eventloop/Clocks.h"|from platform/eventloop/ above display/'
    'plans/PlanReader.cpp|#include "display/LineRing.h"|from display/ above plans/'
    'platform/eventloop/Clocks.cpp|#include "platform/views/TChart.h"|from platform/views/ above platform/eventloop/'
    'platform/controls/TForm.cpp|#include "console/Unit1.h"|from console/ above platform/controls/'
    'display/LineRing.cpp|#include <QString>|display/LineRing.cpp includes Qt outside platform/'
    'console/QueryRepeat.cpp|#include <QTimer>|console/QueryRepeat.cpp includes Qt outside platform/'
    'widgets/Knob.cpp|#include "link/CommandFrames.h"|widgets/ holds sources but has no place'
)
status=0
for fault in "${faults[@]}"; do
    IFS='|' read -r file line expected <<<"$fault"
    mkdir -p "$work/$(dirname "$file")"
    [ -f "$work/$file" ] && cp "$work/$file" "$work/$file.orig"
    echo "$line" >>"$work/$file"
    if said=$(check); then
        echo "FAIL: $line in $file passes the check" >&2
        status=1
    elif [[ $said != *"$expected"* ]]; then
        echo "FAIL: $line in $file: the check said \"$said\", not \"$expected\"" >&2
        status=1
    fi
    if [ -f "$work/$file.orig" ]; then mv "$work/$file.orig" "$work/$file"; else rm -rf "$work/${file%%/*}"; fi
done
exit $status
