#!/usr/bin/env bash
# The console's window following its board on the kernel's real cdc_acm driver (LabFollowTest): boots
# the lab and runs the test under Xvfb in the guest, with the simulated board serving the gadget's end.
#
#   follow.sh LABFOLLOWTEST BOARDSIM [TEST FUNCTION...]
#
# Where the lab cannot run it exits 77 (skipped), but fails under CI, as tests/lab/smoke.sh does.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
lab=$(cd "$here/../../scripts" && pwd)/vm-lab.sh
[ $# -ge 2 ] || { echo "usage: $0 LABFOLLOWTEST BOARDSIM [TEST FUNCTION...]" >&2; exit 2; }

if [ "${TOLVANE_LAB_GUEST:-}" != 1 ]; then
    if ! reason=$("$lab" check 2>&1); then
        if [ -n "${CI:-}" ] && [ "${CI:-}" != false ]; then
            echo "FAIL: the lab cannot run here, and CI=$CI needs it to: $reason"
            exit 1
        fi
        echo "SKIP: the lab cannot run here: $reason"
        exit 77
    fi
    exec "$lab" run -- "$here/follow.sh" "$@"
fi

test=$(realpath "$1") board=$(realpath "$2")
shift 2
"$lab" wait-node /dev/ttyACM0 20
"$lab" wait-node /dev/ttyGS0 20
export TOLVANE_LAB_SCRIPT=$lab TOLVANE_BOARD_SIM=$board QT_QPA_PLATFORM=xcb
exec xvfb-run -a -s "-screen 0 1024x768x24" "$test" "$@"
