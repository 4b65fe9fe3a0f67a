#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `zemlok --follow` without a display: a line at start and one per change,
# the changes of one settle time in one line, no wake-up at all while
# nothing changes, and an end when its reader goes (even while idle) or the
# close signal comes. Then i3blocks reads `--follow=i3blocks` as its README
# block has it, and shows a new level's colour within a second.
set -euo pipefail
# A mount made or taken away anywhere wakes a follower (one may land on its
# path), and other tests mount beside this one: as root, it runs in a mount
# namespace of its own, where theirs do not reach its idle stretch.
if [[ -z ${ZEMLOK_MOUNT_NS:-} ]] && ((EUID == 0)) && unshare --mount --propagation private true 2>/dev/null; then
    ZEMLOK_MOUNT_NS=1 exec unshare --mount --propagation private "$0" "$@"
fi
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=bench/proc_lib.sh
source "$(dirname "$0")/../../bench/proc_lib.sh"

OUT=$SCRATCH/follow.out
PIPE=$SCRATCH/pipe
mkfifo "$PIPE"
cat "$PIPE" >"$OUT" &
reader=$!
(unset DISPLAY && cd "$WORK" && exec "$ZEMLOK" --follow) >"$PIPE" 2>"$SCRATCH/follow.log" &
follow=$!
STARTED+=("$reader" "$follow")
lines() { wc -l <"$OUT"; }
has_line() { grep -qx "$1" "$OUT"; }

wait_for 5 "the first line" has_line "none: no markers in $WORK"
started=$(now_ms)
touch "$WORK/a.Red"
wait_for 1 "an alert within a second" has_line "alert: 1 marker in $WORK: a.Red"
note "alert told after $(($(now_ms) - started)) ms"
# Three markers at once and one gone: taken together, as the tag draws once
# for them. Each marker on its own would be three lines ("failure: 1
# marker", "2 markers", "3 markers"); a loaded machine may split the burst
# once across the 50 ms.
before=$(lines)
touch "$WORK/f1.Flr" "$WORK/f2.Flr" "$WORK/f3.Flr" && rm "$WORK/a.Red"
wait_for 1 "the failure" has_line "failure: 3 markers in $WORK: f1.Flr, f2.Flr, f3.Flr"
sleep 0.3
burst=$(($(lines) - before))
((burst <= 2)) || fail "one burst, $burst lines: $(tail -n +$((before + 1)) "$OUT")"
# A change that the tag would not show (a file that is no marker) says nothing.
touch "$WORK/notes.txt"
sleep 0.3
(($(lines) == before + burst)) || fail "a file that is no marker gave a line: $(tail -1 "$OUT")"

# Idle: neither the process nor its helper wakes.
helper=$(awk '{ print $1 }' "/proc/$follow/task/$follow/children")
[[ -n $helper ]] || fail "no helper process"
# Two seconds for the last look's tick to find everything settled.
sleep 2
before=$(thread_switches "$follow")
woke=$(($(own_switches "$follow") + $(own_switches "$helper")))
sleep 3
woke=$(($(own_switches "$follow") + $(own_switches "$helper") - woke))
((woke == 0)) || fail "$woke wake-ups in 3 s of idle; by thread, before: $before; after: $(thread_switches "$follow")"
note "idle 3 s: 0 wake-ups"

# Its reader goes while it idles: it ends at once, not at the next change.
kill "$reader"
gone() { ! alive "$follow"; }
wait_for 1 "--follow ends once its reader has gone" gone
status=0
wait "$follow" || status=$?
((status == 0)) || fail "--follow ended with status $status"

# The close signal of the corner tags ends it too.
(unset DISPLAY && cd "$WORK" && exec "$ZEMLOK" --follow=json) >"$SCRATCH/json.out" 2>>"$SCRATCH/follow.log" &
follow=$!
STARTED+=("$follow")
wait_for 5 "the first JSON line" grep -q '"level":"failure","count":3' "$SCRATCH/json.out"
touch "$WORK/ZemLok.Eop"
wait_for 1 "--follow ends on ZemLok.Eop" gone
rm "$WORK/ZemLok.Eop" "$WORK"/f?.Flr

# Its directory deleted: "unseen", with the markers it last read, not a calm
# "none"; made again by its owner, followed again.
lost=$SCRATCH/lost
mkdir "$lost"
touch "$lost/a.Red"
(unset DISPLAY && cd "$lost" && exec "$ZEMLOK" --follow=json) >"$SCRATCH/lost.out" 2>>"$SCRATCH/follow.log" &
follow=$!
STARTED+=("$follow")
wait_for 5 "the first JSON line" grep -q '"level":"alert","count":1' "$SCRATCH/lost.out"
rm -r "$lost"
wait_for 3 "unseen once deleted" grep -q \
    '"level":"unseen","count":1,"markers":\["a.Red"\],.*"reason":".* was deleted at [0-9:]*; waiting for it to be made again","since":[0-9]*,"last_level":"alert"}' \
    "$SCRATCH/lost.out"
mkdir "$lost"
wait_for 2 "followed once made again" bash -c "tail -1 '$SCRATCH/lost.out' | grep -q '\"level\":\"none\",\"count\":0'"
kill "$follow"

# i3blocks, with the block of the README as it is, in a home of its own.
readme=$(dirname "$0")/../../README.md
home=$SCRATCH/home
mkdir -p "$home/status"
sed -n '/^\[zemlok\]$/,/^```$/p' "$readme" | grep -v '^```' >"$SCRATCH/i3blocks.conf"
grep -q 'interval=persist' "$SCRATCH/i3blocks.conf" || fail "no i3blocks block in the README"
(unset DISPLAY && HOME=$home PATH=$(dirname "$ZEMLOK"):$PATH exec i3blocks -c "$SCRATCH/i3blocks.conf") \
    >"$SCRATCH/bar.out" 2>"$SCRATCH/i3blocks.log" &
bar=$!
STARTED+=("$bar")
shows() { tail -1 "$SCRATCH/bar.out" | grep -q "$1"; }
wait_for 5 "i3blocks shows no marker in silver" shows '"full_text":"none: no markers in [^"]*","short_text":"none","color":"#C0C0C0"'
started=$(now_ms)
touch "$home/status/job.Yel"
wait_for 1 "i3blocks shows the warning in yellow" shows '"full_text":"warning: 1 marker in [^"]*: job.Yel","short_text":"warning 1","color":"#FFFF00"'
note "i3blocks showed the warning after $(($(now_ms) - started)) ms"
kill "$bar"
