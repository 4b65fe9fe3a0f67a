#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A switch-mode instance that finds no companion for the level says so, once
# per companion, on stderr: which file it looks for in which directory. It
# then waits as before (alive, hidden) and hands over once the companion is
# there. No argument, a word that is no argument of ours ("help", "05") and
# the identities all keep their meaning; they are only no longer silent.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

# start NAME ARG...: zemlok with ARG (none for an empty list) in $WORK, its
# stderr alone in $SCRATCH/NAME.err; pid in pid_of[NAME].
declare -A pid_of
start() {
    local name=$1
    shift
    (cd "$WORK" && exec "$ZEMLOK" "$@") >>"$SCRATCH/zemlok-$name.log" 2>"$SCRATCH/$name.err" &
    pid_of[$name]=$!
    STARTED+=("$!")
}

# says EXE NAME: NAME's stderr has said once that EXE is missing in $WORK.
says() { [[ $(grep -c -F "no companion program $1 in $WORK for the level" "$SCRATCH/$2.err") == 1 ]]; }

touch "$WORK/job.Red"
# name     argument(s)   the companion it waits for at an alert ("" none: it is the alert's own)
rows=(
    "none    -           DerIr3.Exe"
    "help    help        DerIr3.Exe"
    "05      05          DerIr3.Exe"
    "SW1     SW1         DerIr3.Exe"
    "SW3     SW3         -"
)
for row in "${rows[@]}"; do
    read -r name arg _ <<<"$row"
    if [[ $arg == - ]]; then start "$name"; else start "$name" "$arg"; fi
done

# The first poll comes 2 s after the start; the line is there soon after.
for row in "${rows[@]}"; do
    read -r name _ exe <<<"$row"
    [[ $exe == - ]] && continue
    wait_for 6 "zemlok ${name/none/(no argument)} says it waits for $exe in $WORK" says "$exe" "$name"
done
# And says it once: four more polls add nothing. Every instance still runs,
# hidden, and every line of its stderr is ours ("zemlok: "), the word a user
# looks for in the journal.
sleep 4
for row in "${rows[@]}"; do
    read -r name _ exe <<<"$row"
    alive "${pid_of[$name]}" || fail "zemlok $name ended instead of waiting"
    if [[ $exe == - ]]; then
        [[ ! -s $SCRATCH/$name.err ]] || fail "zemlok $name, the alert's own instance, said: $(cat "$SCRATCH/$name.err")"
    else
        [[ $(wc -l <"$SCRATCH/$name.err") == 1 ]] ||
            fail "zemlok $name did not say it once: $(cat "$SCRATCH/$name.err")"
    fi
    if grep -v '^zemlok: ' "$SCRATCH/$name.err"; then fail "zemlok $name wrote a line not marked as its own"; fi
    wid=$(tag_window "${pid_of[$name]}") && is_mapped "$wid" && fail "zemlok $name shows a window"
done
note "each instance told once what it waits for: $(cat "$SCRATCH/help.err")"

# Another level: each says what it waits for now, SW3 too.
touch "$WORK/job.Flr"
for row in "${rows[@]}"; do
    read -r name _ _ <<<"$row"
    wait_for 4 "zemlok $name says it waits for DerIr4.Exe" says DerIr4.Exe "$name"
done

# The companion arrives: the instance started with "help" hands over as before
# (here to a script that records its argument) and ends.
recorder "$WORK/DerIr4.Exe" "$SCRATCH/runs"
wait_for 6 "the companion DerIr4.Exe is started with SW4" grep -sqx "$(id -u) SW4" "$SCRATCH/runs"
wait_for 4 "zemlok help ends once it has handed over" ended "${pid_of[help]}"
note "with the companion there, the chain goes on as before"
