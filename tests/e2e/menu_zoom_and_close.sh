#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tag's popup menu: the zoom commands resize the tag against its corner
# and re-colour it at the new size; "Close this Tag" ends the program.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

touch "$WORK/a.Red"
start_tag 04
wait_for 6 "the red tag in the bottom-right corner" corner_is "$TAG_PID" "$RED"

# choose_by_keys KEYS...: opens the menu and picks an item from the keyboard.
# Counted from the bottom, since the keys skip disabled items: Up gives
# "Close this Tag", Up Up "Zoom Tag  In", Up Up Up "Zoom Tag Out" (while
# "Zoom Tag  In" is enabled).
choose_by_keys() {
    open_menu "$TAG_PID"
    xdotool key "$@" Return
    wait_for 2 "the menu closes after its command" no_menu "$TAG_PID"
}

zooms=(
    "Zoom Tag Out|5|Up Up Up"
    "Zoom Tag  In|10|Up Up"
    "Zoom Tag  In|15|Up Up"
)
for zoom in "${zooms[@]}"; do
    IFS='|' read -r caption div keys <<<"$zoom"
    read -ra keys <<<"$keys"
    choose_by_keys "${keys[@]}"
    geometry=$(tag_geometry 04 "$div")
    wait_for 3 "'$caption' gives the tag $geometry" has_geometry "$TAG_PID" "$geometry"
    # The zoom makes the next poll act again, so the corner is red at the new size.
    wait_for 3 "'$caption' re-colours the corner" corner_is "$TAG_PID" "$RED"
    note "$caption -> $geometry, red"
done

# "Close this Tag" is the last item: clicked just above the menu's bottom edge.
open_menu "$TAG_PID"
read -r x y w h < <(window_geometry "$(menu_window "$TAG_PID")")
xdotool mousemove $((x + w / 2)) $((y + h - 10)) click 1
wait_for 3 "'Close this Tag' ends zemlok" ended "$TAG_PID"
expect_clean_exit "$TAG_PID"
note "closed from the menu"
