#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A pointer left in the screen corner keeps the tag away: it does not come
# back under it when the two seconds of its dodge end, only once the pointer
# has left the corner square, and then with the level found at that time.
# On the way, the tooltip of a pointer resting on the tag neither holds up
# the dodge nor outlives the tag.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

touch "$WORK/a.Red"
start_tag 04
wait_for 6 "the red tag in the bottom-right corner" corner_is "$TAG_PID" "$RED"
wid=$(tag_window "$TAG_PID")

# Resting on the tag, away from its corner: the tooltip opens.
read -r x y w h < <(window_geometry "$wid")
xdotool mousemove $((x + w / 3)) $((y + h / 2)) sleep 0.2 mousemove $((x + w / 2)) $((y + h / 2))
wait_for 4 "the tooltip opens over the resting pointer" tooltip_window "$TAG_PID" >/dev/null

# Thrown into the very corner pixel, and left there.
xdotool mousemove $((SCREEN_W - 1)) $((SCREEN_H - 1))
wait_for 1 "the tag hides with the pointer in the corner, tooltip or not" is_unmapped "$wid"
wait_for 1 "the tooltip goes with the tag" no_tooltip "$TAG_PID"
# Two dodge rounds and more: the tag never maps under the resting pointer.
holds 5 "the tag stays hidden while the pointer rests in the corner" is_unmapped "$wid"

# Meanwhile the level changed; it shows once the pointer has gone.
touch "$WORK/b.Flr"
xdotool mousemove $((SCREEN_W / 2)) $((SCREEN_H / 2))
wait_for 4 "the tag comes back after the pointer left" is_mapped "$wid"
wait_for 3 "the tag shows the level found after its return" corner_is "$TAG_PID" "$MAGENTA"
[[ $(window_geometry "$wid") == "$(tag_geometry 04 10)" ]] || fail "the tag left its corner"
note "hidden while the pointer rested, back and magenta once it left"
