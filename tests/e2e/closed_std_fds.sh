#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Started with standard input, output and error closed, zemlok still runs,
# holds /dev/null on all three, and a companion it starts gets /dev/null as
# output and error, never one of zemlok's own connections.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

chain=$SCRATCH/chain tag=$SCRATCH/tag
mkdir "$chain" "$tag"
ln -s "$ZEMLOK" "$chain/DerIr3.Exe"
touch "$chain/x.Red"
(cd "$chain" && exec "$ZEMLOK" SW1 <&- >&- 2>&-) &
STARTED+=($!)
(cd "$tag" && exec "$ZEMLOK" 04 <&- >&- 2>&-) &
tag_pid=$!
STARTED+=("$tag_pid")

# fds_are_null PID FD...: each FD of PID is /dev/null.
fds_are_null() {
    local pid=$1 fd target bad=()
    shift
    for fd in "$@"; do
        target=$(readlink "/proc/$pid/fd/$fd" 2>/dev/null || echo closed)
        [[ $target == /dev/null ]] || bad+=("fd $fd is $target")
    done
    ((${#bad[@]} == 0)) || { echo "pid $pid: ${bad[*]}"; return 1; }
}

wait_for 10 "the corner tag shows" has_geometry "$tag_pid" "$(tag_geometry 04 10)"
why=$(fds_are_null "$tag_pid" 0 1 2) || problems+=("the tag: $why")
settles "$(dir_id "$chain")" SW3 10 || problems+=("no SW3 companion settled: $(zemloks_at "$(dir_id "$chain")")")
companion=$(zemloks_at "$(dir_id "$chain")" | cut -d' ' -f1)
if [[ -n $companion ]]; then
    why=$(fds_are_null "$companion" 0 1 2) || problems+=("the companion: $why")
fi
no_zombies
no_strays
problems_fail
note "standard descriptors are /dev/null in the tag and in the companion"
