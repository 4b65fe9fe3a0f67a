#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The primary monitor is removed and a new one set in its place while the
# tag's menu is open, 20 times, in one RandR client, so that the two changes
# reach the tag together. The tag survives every round and moves to the
# corner of each new primary monitor, still red.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

touch "$WORK/a.Red"
start_tag 04
wait_for 6 "the red tag in the bottom-right corner" corner_is "$TAG_PID" "$RED"

# Monitors alternate between the whole screen and its right half (683 pixels
# wide: a tag of 102 x 68), so that each round moves the tag.
whole=1366/360x768/203+0+0 right=683/180x768/203+683+0
xrandr --setmonitor '*mon0' "$whole" none
wait_for 5 "the tag on the first monitor" has_geometry "$TAG_PID" "$(tag_geometry 04 10)"

# crashed_or ROUND WHAT: fails the round, saying first whether the tag died.
crashed_or() {
    local status=0
    if ! alive "$TAG_PID"; then
        wait "$TAG_PID" || status=$?
        fail "round $1: the tag died (status $status)"
    fi
    fail "round $1: $2"
}

for round in $(seq 20); do
    if ((round % 2)); then
        monitor=$right expected="1264 700 102 68"
    else
        monitor=$whole expected=$(tag_geometry 04 10)
    fi
    open_menu "$TAG_PID"
    xrandr --delmonitor "mon$((round - 1))" --setmonitor "*mon$round" "$monitor" none
    within 5 has_geometry "$TAG_PID" "$expected" || crashed_or "$round" "the tag did not move to $expected"
    # The menu may have gone with its screen; a key closes it where it stayed
    # (it may cover the corner).
    menu_window "$TAG_PID" >/dev/null && xdotool key Escape
    within 3 no_menu "$TAG_PID" || crashed_or "$round" "the menu stays open"
    within 3 corner_is "$TAG_PID" "$RED" || crashed_or "$round" "the corner is not red"
done
alive "$TAG_PID" || crashed_or 20 "after the last round"
note "20 monitors replaced with the menu open; the tag followed each"
