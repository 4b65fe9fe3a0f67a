#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# When a companion is tried, and how often:
#  - one that fails at its exec (no "#!", no binary) is tried at most once a
#    second, counted over 10 s by the close signal each try writes and takes
#    back; the instance stays all the while;
#  - one written in place in steps (closed between them, or held open across
#    a pause) is never run half-written: it runs once, whole.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
command -v inotifywait >/dev/null || skip "inotifywait (inotify-tools) missing"


# ---- a companion that fails at every exec
failing=$SCRATCH/failing
mkdir "$failing"
touch "$failing/x.Flr"
printf 'no program at all\n' >"$failing/DerIr4.Exe"
chmod 755 "$failing/DerIr4.Exe"
inotifywait -m -e create --format '%f' "$failing" >"$SCRATCH/failing.events" 2>"$SCRATCH/failing.watch" &
watcher=$!
STARTED+=("$watcher")
wait_for 10 "inotifywait watches" grep -q 'Watches established' "$SCRATCH/failing.watch"
start_as "" "$failing" SW1
failing_pid=$TAG_PID

# ---- companions written in place in steps, after the instance looks
steps=$SCRATCH/steps held=$SCRATCH/held
declare -A pid_of
for d in steps held; do
    mkdir "$SCRATCH/$d"
    touch "$SCRATCH/$d/x.Flr"
    start_as "" "$SCRATCH/$d" SW1
    pid_of[$d]=$TAG_PID
done

# The first try shows that the instances poll; then 10 s are counted.
tries() { grep -cx 'DerIr1.Eop' "$SCRATCH/failing.events" || true; }
first() { (($(tries) >= 1)); }
wait_for 15 "the failing companion is tried" first
from=$(tries)

# Closed between the steps: each step a complete line, a pause between.
(
    cd "$steps"
    printf '#!/bin/sh\n' >DerIr4.Exe
    chmod 755 DerIr4.Exe
    sleep 0.4
    printf 'echo step2 >>%q\n' "$SCRATCH/steps.runs" >>DerIr4.Exe
    sleep 0.4
    printf 'echo whole >>%q\n' "$SCRATCH/steps.runs" >>DerIr4.Exe
) &
# Held open for writing across a pause longer than the settling time.
(
    cd "$held"
    exec 5>DerIr4.Exe
    chmod 755 DerIr4.Exe
    printf '#!/bin/sh\necho step2 >>%q\n' "$SCRATCH/held.runs" >&5
    sleep 2.5
    printf 'echo whole >>%q\n' "$SCRATCH/held.runs" >&5
    exec 5>&-
) &
writers=$!

sleep 10
counted=$(($(tries) - from))
((counted <= 11)) || problems+=("the failing companion was tried $counted times in 10 s, want at most one a second")
alive "$failing_pid" || problems+=("the instance with the failing companion ended")
# Each try writes the signal for a moment and takes it back: it must not stay.
own_signal_gone() { [[ ! -e $failing/DerIr1.Eop ]]; }
for _ in $(seq 40); do own_signal_gone && break; sleep 0.05; done
own_signal_gone || problems+=("the instance with the failing companion kept its own close signal")
kill "$watcher" 2>/dev/null || true
wait "$writers" || true

for d in steps held; do
    runs=$(runs_of "$SCRATCH/$d.runs")
    [[ $runs == $'step2\nwhole' ]] || problems+=("$d: want one whole run 'step2 whole', got '${runs//$'\n'/ }'")
done
for d in steps held; do
    wait_for 10 "$d: the instance hands over to its companion" ended "${pid_of[$d]}"
done

no_zombies
problems_fail
note "failed starts are tried once a second; companions run whole ($counted tries in 10 s)"
