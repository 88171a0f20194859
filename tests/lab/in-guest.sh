# Sourced by the lab's test scripts, first thing: on the host, boots the lab and runs the calling script
# there with the same arguments, and never returns; in the guest, returns. Where the lab cannot run it
# exits 77 (skipped), but fails under CI, where scripts/test.sh sets the lab up and a skip would hide a
# broken lab. Sets `lab` to scripts/vm-lab.sh.
lab=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)/vm-lab.sh
if [ "${TOLVANE_LAB_GUEST:-}" != 1 ]; then
    if ! reason=$("$lab" check 2>&1); then
        if [ -n "${CI:-}" ] && [ "${CI:-}" != false ]; then
            echo "FAIL: the lab cannot run here, and CI=$CI needs it to: $reason"
            exit 1
        fi
        echo "SKIP: the lab cannot run here: $reason"
        exit 77
    fi
    exec "$lab" run -- "$(cd "$(dirname "$0")" && pwd)/$(basename "$0")" "$@"
fi
