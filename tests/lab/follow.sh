#!/usr/bin/env bash
# The console's window following its board on the kernel's real cdc_acm driver (LabFollowTest): boots
# the lab and runs the test under Xvfb in the guest, with the simulated board serving the gadget's end.
#
#   follow.sh LABFOLLOWTEST BOARDSIM [TEST FUNCTION...]
#
# Skipped where the lab cannot run, except under CI (in-guest.sh).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 LABFOLLOWTEST BOARDSIM [TEST FUNCTION...]" >&2; exit 2; }
# shellcheck source=in-guest.sh
. "$(dirname "${BASH_SOURCE[0]}")/in-guest.sh"

test=$(realpath "$1") board=$(realpath "$2")
shift 2
"$lab" wait-node /dev/ttyACM0 20
"$lab" wait-node /dev/ttyGS0 20
export TOLVANE_LAB_SCRIPT=$lab TOLVANE_BOARD_SIM=$board QT_QPA_PLATFORM=xcb
exec xvfb-run -a -s "-screen 0 1024x768x24" "$test" "$@"
