#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tag steps aside while the pointer reaches the 10 x 10 square at its
# outer corner: hidden at once, back two seconds later with its colour.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

touch "$WORK/a.Red"
start_tag 01
wait_for 6 "the red tag in the top-left corner" corner_is "$TAG_PID" "$RED"
wid=$(tag_window "$TAG_PID")

# Just outside the square (X = 10) the tag stays.
xdotool mousemove 10 0
holds 1 "the tag stays with the pointer at (10, 0)" is_mapped "$wid"

xdotool mousemove 9 9
wait_for 1 "the tag hides with the pointer at (9, 9)" is_unmapped "$wid"
hidden_at=$(now_ms)
# Away again, so that nothing but the dodge timer decides the return.
xdotool mousemove $((SCREEN_W / 2)) $((SCREEN_H / 2))
wait_for 4 "the tag comes back after the dodge" is_mapped "$wid"
away=$(($(now_ms) - hidden_at))
((away >= 1500)) || fail "the tag came back after only $away ms"
note "hidden for about $away ms"

wait_for 3 "the tag is red again after the dodge" corner_is "$TAG_PID" "$RED"
[[ $(window_geometry "$wid") == "$(tag_geometry 01 10)" ]] || fail "the tag left its corner"
