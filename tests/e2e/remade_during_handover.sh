#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The watched directory is removed and made again, by its owner, while a chain
# hands over: the companion is started into a directory that is gone by the
# time it looks at it. It waits for the new directory at the path, as any
# instance does whose directory was deleted, and the chain goes on there.
# Four chains, five rounds each: 20 re-makes.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

# chain_of DIR: "pid args..." of each live zemlok working in DIR, or in the
# directory that was DIR before it was removed.
chain_of() {
    local pid
    for pid in $(proc_pids cwd \( -lname "$1" -o -lname "$1 (deleted)" \)); do zemlok_line "$pid"; done
}

# alone_in DIR ARG: exactly one zemlok, started with ARG, works for DIR.
alone_in() {
    local lines
    mapfile -t lines < <(chain_of "$1")
    ((${#lines[@]} == 1)) && [[ ${lines[0]} == *" $2" ]]
}

# all_settle ARG: within 10 s every chain has exactly one zemlok, started with
# ARG and working in the chain's directory as the path names it now, and the
# same ones are still alone there past their first watcher tick (3.5 s).
all_settle() {
    local c end pids=()
    # The instance that handed over lives on for its half second: settled
    # is once it is gone too.
    for c in "${chains[@]}"; do
        within 10 only_one "$(dir_id "$SCRATCH/$c")" "$1" && within 10 alone_in "$SCRATCH/$c" "$1" || return 1
    done
    for c in "${chains[@]}"; do pids+=("$(zemloks_at "$(dir_id "$SCRATCH/$c")" | cut -d' ' -f1)"); done
    end=$(($(now_ms) + 3500))
    while (($(now_ms) < end)); do
        for c in "${!chains[@]}"; do
            only_pid "$(dir_id "$SCRATCH/${chains[$c]}")" "${pids[$c]}" && alone_in "$SCRATCH/${chains[$c]}" "$1" || return 1
        done
        sleep 0.2
    done
}

chains=(a b c d)
for c in "${chains[@]}"; do
    mkdir "$SCRATCH/$c"
    chain_links "$SCRATCH/$c"
    touch "$SCRATCH/$c/k.Grn"
    start_as "" "$SCRATCH/$c" SW1
done
all_settle SW1 || fail "the chains did not settle on SW1: $(for c in "${chains[@]}"; do chain_of "$SCRATCH/$c"; done)"
note "four chains settled on SW1"

for round in 1 2 3 4 5; do
    # The alert starts the hand-over; the directory goes and comes back whole
    # with the alert while the companion starts.
    for c in "${chains[@]}"; do
        d=$SCRATCH/$c
        (touch "$d/k.Red" && sleep 0.1 && rm -rf "$d" && mkdir "$d" && chain_links "$d" && touch "$d/k.Red") &
    done
    wait
    for c in "${chains[@]}"; do
        within 8 alone_in "$SCRATCH/$c" SW3 ||
            problems+=("round $round, chain $c: no SW3 after the re-make: $(chain_of "$SCRATCH/$c")")
    done
    ((${#problems[@]} == 0)) || break
    # It follows the new directory: back to green, a hand-over from there.
    for c in "${chains[@]}"; do
        touch "$SCRATCH/$c/k.Grn" && rm "$SCRATCH/$c/k.Red"
    done
    all_settle SW1 || problems+=("round $round: the green in the new directories was not followed: $(
        for c in "${chains[@]}"; do echo "$c: $(chain_of "$SCRATCH/$c");"; done)")
    ((${#problems[@]} == 0)) || break
    note "round $round: four chains re-made during a hand-over went on"
done

no_zombies
no_strays
problems_fail
