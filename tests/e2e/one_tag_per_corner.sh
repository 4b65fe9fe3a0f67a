#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One tag per corner per display: a second start for a corner that a tag
# holds (the menu entry and autostart, say) shows nothing, says which
# directory's tag holds the corner (escaped: the holder's text is any X
# client's) and exits 3, a refusal; of two started at once exactly
# one stays. "Close this Tag" and the close signal free the corner for the next.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

other=$SCRATCH/other
mkdir "$other"

# start_in DIR ARG: zemlok ARG working in DIR; TAG_PID, its stderr in $SCRATCH/TAG_PID.err.
start_in() {
    (cd "$1" && exec "$ZEMLOK" "$2") >>"$SCRATCH/zemlok-$2.log" 2>"$SCRATCH/start.err" &
    TAG_PID=$!
    STARTED+=("$TAG_PID")
}

# refused PID DIR HOLDER ARG: zemlok PID ended with status 3, without a
# window, saying that the tag for DIR (process HOLDER) holds the corner of ARG.
refused() {
    local pid=$1 dir=$2 holder=$3 status=0
    within 5 ended "$pid" || fail "a second zemlok $4 runs beside the tag for $dir"
    wait "$pid" || status=$?
    ((status == 3)) || fail "the second zemlok $4 exited with status $status, not 3"
    grep -qF "corner of display $DISPLAY is held by the tag for $dir (process $holder)" "$SCRATCH/start.err" ||
        fail "the second zemlok $4 did not say whose the corner is: $(cat "$SCRATCH/start.err")"
}

start_in "$WORK" 04
first=$TAG_PID
wait_for 8 "the first tag stands in its corner" has_geometry "$first" "$(tag_geometry 04 10)"

# A second start for the same corner, from another directory and from the same.
for dir in "$other" "$WORK"; do
    start_in "$dir" 04
    second=$TAG_PID
    refused "$second" "$WORK" "$first" 04
    note "a second 04 from ${dir##*/}: $(cat "$SCRATCH/start.err")"
done
# Another corner is free; switch instances hold none.
start_in "$other" 02
beside=$TAG_PID
wait_for 8 "a tag in another corner stands there" has_geometry "$beside" "$(tag_geometry 02 10)"
start_in "$other" SW1
sw1=$TAG_PID
start_in "$other" SW1
holds 3 "two switch instances run side by side" eval "alive $sw1 && alive $TAG_PID"
kill "$sw1" "$TAG_PID"

# Two tags started at once for one corner: exactly one stays, in its corner.
(cd "$WORK" && exec "$ZEMLOK" 03) >>"$SCRATCH/zemlok-03a.log" 2>&1 &
a=$!
(cd "$other" && exec "$ZEMLOK" 03) >>"$SCRATCH/zemlok-03b.log" 2>&1 &
b=$!
STARTED+=("$a" "$b")
one_ended() { ended "$a" || ended "$b"; }
wait_for 5 "one of two tags started at once for 03 ends" one_ended
sleep 3
if alive "$a"; then kept=$a; else kept=$b; fi
{ alive "$a" && alive "$b"; } && fail "both tags for 03 run"
alive "$kept" || fail "neither tag for 03 runs"
wait_for 6 "the tag kept for 03 stands in its corner" has_geometry "$kept" "$(tag_geometry 03 10)"
note "two tags started at once for 03: one stays"

# "Close this Tag" frees the corner: a new start for it stays and is placed.
close_from_menu "$first"
wait_for 4 "the first tag ends on Close this Tag" ended "$first"
start_in "$other" 04
after_close=$TAG_PID
wait_for 8 "after Close this Tag, a new 04 takes the corner" has_geometry "$after_close" "$(tag_geometry 04 10)"
[[ ! -s $SCRATCH/start.err ]] || fail "the new 04 said: $(cat "$SCRATCH/start.err")"
note "Close this Tag freed the corner"

# The close signal frees it too: 04 and 02 of the other directory end, and
# a tag of $WORK takes 04.
: >"$other/ZemLok.Eop"
wait_for 4 "the other directory's tags end on ZemLok.Eop" eval "ended $after_close && ended $beside"
start_in "$WORK" 04
wait_for 8 "after ZemLok.Eop, a new 04 takes the corner" has_geometry "$TAG_PID" "$(tag_geometry 04 10)"
note "the close signal freed the corner"

# What the holder says of itself reaches the terminal escaped: a tag whose
# directory name holds terminal escapes (a title change, a bell) holds 01.
odd=$SCRATCH/$'\e]2;owned\a\e[31m\xff'
mkdir "$odd"
start_in "$odd" 01
holder=$TAG_PID
wait_for 8 "the tag of the odd directory stands in its corner" has_geometry "$holder" "$(tag_geometry 01 10)"
start_in "$WORK" 01
refused "$TAG_PID" "$SCRATCH/"'\x1B]2;owned\x07\x1B[31m\xFF' "$holder" 01
! LC_ALL=C grep -q $'[\x01-\x09\x0b-\x1f\x7f-\xff]' "$SCRATCH/start.err" ||
    fail "the holder's text reached the terminal raw: $(od -c "$SCRATCH/start.err" | head -5)"
note "the holder's text is escaped: $(cat "$SCRATCH/start.err")"
