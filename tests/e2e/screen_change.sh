#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tag keeps to its corner of the primary screen: through a change of
# resolution (a RandR mode switch of the virtual screen) and when another
# monitor becomes the primary one (RandR monitors splitting the screen in
# two), it moves to the new corner at its size for that screen, still red.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

touch "$WORK/a.Red"
start_tag 04
wait_for 6 "the red tag in the bottom-right corner" has_geometry "$TAG_PID" "$(tag_geometry 04 10)"
wait_for 3 "the corner is red" corner_is "$TAG_PID" "$RED"

# expect_tag WHAT "X Y W H": the tag moves there and is red again.
expect_tag() {
    wait_for 5 "$1: the tag stands at $2" has_geometry "$TAG_PID" "$2"
    wait_for 3 "$1: the corner is red" corner_is "$TAG_PID" "$RED"
    note "$1: $2, red"
}

xrandr --newmode 1024x600 0 1024 0 0 0 600 0 0 0
xrandr --addmode screen 1024x600
xrandr --output screen --mode 1024x600
[[ $(xdotool getdisplaygeometry) == "1024 600" ]] || fail "the virtual screen did not switch to 1024x600"
expect_tag "1024x600" "871 498 153 102"

xrandr --output screen --mode 1366x768
expect_tag "back to 1366x768" "$(tag_geometry 04 10)"

# Two monitors side by side, 683 pixels wide each: a tag of 102 x 68.
xrandr --setmonitor left 683/180x768/203+0+0 none
xrandr --setmonitor '*right' 683/180x768/203+683+0 none
expect_tag "right monitor primary" "1264 700 102 68"
xrandr --delmonitor left
xrandr --setmonitor '*left' 683/180x768/203+0+0 none
expect_tag "left monitor primary" "581 700 102 68"
