# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2034  # WORK and PIDS are for the scripts that source this
# For the scripts run inside a window manager's or compositor's own session
# (with-wm.sh, in_mutter.sh), where lib.sh's screen of fixed size and its
# X-only lookups of instances do not hold. Sourcing it makes a scratch
# directory $SCRATCH with a marker directory $WORK in it and brings the
# verdict, the waits and the window lookups (windows.sh). The EXIT trap ends the
# processes in PIDS and calls the script's before_cleanup, when it defines
# one, for what it started otherwise; on failure it shows every log in the
# scratch directory and one level below; then it removes the scratch.

SCRATCH=$(mktemp -d)
WORK=$SCRATCH/work
mkdir "$WORK"
PIDS=()

# shellcheck source=tests/e2e/lib/waits.sh
source "$(dirname "${BASH_SOURCE[0]}")/waits.sh"
# shellcheck source=tests/e2e/lib/windows.sh
source "$(dirname "${BASH_SOURCE[0]}")/windows.sh"

cleanup() {
    local status=$? pid log
    if declare -F before_cleanup >/dev/null; then before_cleanup; fi
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if ((status != 0)); then
        for log in "$SCRATCH"/*.log "$SCRATCH"/*/*.log; do
            [[ -s $log ]] && { echo "---- ${log#"$SCRATCH"/}" >&2; cat "$log" >&2; }
        done
    fi
    rm -rf "$SCRATCH"
    exit "$status"
}
trap cleanup EXIT
