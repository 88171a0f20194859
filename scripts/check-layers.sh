#!/usr/bin/env bash
# Fails when a file in platform/ includes from a folder above its own: eventloop/ is under everything,
# files/ and controls/ stand on eventloop/ alone, network/ and views/ on controls/ and eventloop/,
# serial/ on those and network/.
set -euo pipefail
cd "$(dirname "$0")/../platform"
declare -A allowed=(
    [eventloop]="eventloop"
    [files]="eventloop files"
    [controls]="eventloop controls"
    [network]="eventloop controls network"
    [serial]="eventloop controls network serial"
    [views]="eventloop controls views"
)
status=0
for folder in "${!allowed[@]}"; do
    while IFS=: read -r file used; do
        [[ " ${allowed[$folder]} " == *" $used "* ]] && continue
        echo "$file includes from platform/$used/, above platform/$folder/"
        status=1
    done < <(grep -o '#include "platform/[a-z]*/' -r "$folder" | sed 's#:\#include "platform/\([a-z]*\)/#:\1#')
done
for file in *; do
    [ -d "$file" ] || { echo "platform/$file stands outside the folders"; status=1; }
done
exit $status
