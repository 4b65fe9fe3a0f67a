#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Several monitors: a tag stands on the primary monitor (the default, also at
# the inner edge between two monitors), on a named output (on the primary
# while it is unplugged, back once it is plugged again) or at its corner of
# the whole desktop; one tag per corner of each choice; a corner that no
# monitor shows falls to the nearest monitor's; a pointer thrown at the
# corner makes the tag there step aside.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

# Two monitors of unequal heights in the 1366 x 768 screen, the primary on
# the left (4 pixels a millimetre).
left=800/200x768/192+0+0 right=566/141x600/150+800+0
xrandr --setmonitor '*LEFT' "$left" none
xrandr --setmonitor RIGHT "$right" none

touch "$WORK/a.Red"
declare -A pid
start_tag 02 && pid[inner]=$TAG_PID
start_tag 04 && pid[primary]=$TAG_PID
start_tag 04 --monitor=desktop && pid[desktop]=$TAG_PID
start_tag 03 --monitor=RIGHT && pid[named]=$TAG_PID

# expect WHAT "TAG X Y W H"...: each tag stands there, red.
expect() {
    local what=$1 tag geometry
    shift
    for spec in "$@"; do
        read -r tag geometry <<<"$spec"
        wait_for 5 "$what: the $tag tag at $geometry" has_geometry "${pid[$tag]}" "$geometry"
        wait_for 3 "$what: the $tag tag is red" corner_is "${pid[$tag]}" "$RED"
    done
    note "$what: $*"
}

# A tag is a tenth of its monitor's width high: 80 on LEFT, 56 on RIGHT.
expect "two monitors" "inner 680 0 120 80" "primary 680 688 120 80" \
    "desktop 1282 544 84 56" "named 800 544 84 56"

# The pointer thrown at the bottom right of everything lands on the desktop
# tag's outer corner: that tag steps aside, the primary's stays.
xdotool mousemove "$((SCREEN_W - 1))" "$((SCREEN_H - 1))"
xdotool mousemove 1365 599
wait_for 1 "the desktop tag steps aside" is_unmapped "$(tag_window "${pid[desktop]}")"
is_mapped "$(tag_window "${pid[primary]}")" || fail "the primary monitor's tag stepped aside too"
xdotool mousemove 400 300

# Unplugged: the named tag stands on the primary, the desktop's corner is
# the primary's now; plugged again, both return.
xrandr --delmonitor RIGHT
expect "RIGHT unplugged" "named 0 688 120 80" "desktop 680 688 120 80" "inner 680 0 120 80"
xrandr --setmonitor RIGHT "$right" none
expect "RIGHT plugged again" "named 800 544 84 56" "desktop 1282 544 84 56"

# The whole screen as the primary: its bottom-right corner lies below the
# shorter monitor, where nothing shows it, and falls to that monitor's; its
# top right is shown, and stays.
xrandr --delmonitor LEFT --setmonitor '*WHOLE' 1366/341x768/192+0+0 none
expect "the whole screen primary" "primary 1282 544 84 56" "inner 1162 0 204 136"

# One tag per corner of each choice: a second one there says who holds it.
out=$SCRATCH/second.log
(cd "$WORK" && "$ZEMLOK" 03 --monitor=RIGHT) >"$out" 2>&1 || true
grep -q 'bottom-left corner (--monitor=RIGHT) of display .* is held by' "$out" ||
    fail "a second tag for the same corner and monitor: $(cat "$out")"
for tag in "${!pid[@]}"; do alive "${pid[$tag]}" || fail "the $tag tag died"; done
