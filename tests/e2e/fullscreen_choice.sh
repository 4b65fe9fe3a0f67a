#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Under a real window manager (with-wm.sh names it in ZEMLOK_WM): a terminal
# made fullscreen over the bottom corners. Tag 04, started with
# --above-fullscreen=failure, is covered by it while it shows an alert, stands
# above it at a failure and while it cannot see, is covered again when either
# goes, stands above a window on another workspace, and is above everything
# once the terminal leaves fullscreen. Tag 03,
# started without the option, stays above the fullscreen terminal throughout.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
# A command of this script that fails outside a check names itself.
trap 'fail "line $LINENO: $BASH_COMMAND"' ERR
wm=${ZEMLOK_WM:?start this through with-wm.sh}
note "window manager: $wm"

readonly COVER=123456  # the terminal's background, which no tag has
touch "$WORK/a.Red"
start_tag 04 --above-fullscreen=failure
chosen=$TAG_PID
start_tag 03
plain=$TAG_PID
both_alert() { corner_is "$chosen" "$RED" && corner_is "$plain" "$RED"; }
wait_for 15 "both tags show the alert" both_alert

# Over the corner of tag 04 also when it is not fullscreen.
xterm -geometry 120x45-0-0 -bg "#$COVER" -T cover-terminal 2>/dev/null &
STARTED+=($!)
terminal_wid() { xdotool search --name '^cover-terminal$' 2>/dev/null | head -n1 | grep .; }
wait_for 10 "the terminal maps" terminal_wid >/dev/null
terminal=$(terminal_wid)
xdotool mousemove $((SCREEN_W / 2)) $((SCREEN_H / 2))
# Asked again until it holds: a manager that has not taken the window on
# yet lets the request pass. The terminal's size goes by whole characters:
# a manager that heeds that leaves a few pixels at the right and bottom.
fullscreen() {
    xprop -id "$terminal" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN &&
        [[ $(window_geometry "$terminal") == "0 0 "* ]] && return 0
    wmctrl -i -r "$terminal" -b add,fullscreen
    return 1
}
wait_for 5 "the terminal covers the screen" fullscreen

# corner_shows PID COLOUR: the tag's fill point on the screen shows COLOUR,
# the tag mapped or not (covered, its window is still mapped).
corner_shows() { [[ $(tag_pixel "$1" fill_point) == "$2" ]]; }

# stays SECONDS WHAT PID COLOUR: the corner of PID shows COLOUR within 4 s
# and keeps it for SECONDS (a restack undone by the other side shows here).
stays() {
    wait_for 4 "$2" corner_shows "$3" "$4"
    holds "$1" "$2" corner_shows "$3" "$4"
    note "$2"
}

stays 1.5 "below the named level the fullscreen terminal covers tag 04" "$chosen" "$COVER"
stays 0.5 "tag 03, without the option, stays above the fullscreen terminal" "$plain" "$RED"

touch "$WORK/b.Flr"
stays 1.5 "at the named level tag 04 stands above the fullscreen terminal" "$chosen" "$MAGENTA"
stays 0.5 "tag 03 shows the failure above it" "$plain" "$MAGENTA"

rm "$WORK/b.Flr"
stays 1.5 "below it again, the terminal covers tag 04 again" "$chosen" "$COVER"

# A tag that cannot see cannot vouch that no failure is there: above, from
# the calmest state too (no marker whose removal would tell of it).
rm "$WORK/a.Red"
stays 1 "with no marker, the terminal covers tag 04" "$chosen" "$COVER"
rm -rf "$WORK"
wait_for 8 "without its directory tag 04 shows its stripes above the terminal" corner_unseen "$chosen"
holds 1 "tag 04 shows its stripes above the terminal" corner_unseen "$chosen"
note "tag 04, unable to see, stands above the fullscreen terminal"
mkdir "$WORK"
touch "$WORK/a.Red"
stays 1.5 "seeing an alert again, tag 04 is covered again" "$chosen" "$COVER"

# On another workspace the fullscreen terminal is out of sight: a window
# opened there over the corner is below the tag.
# switch_workspace N: the Nth workspace (from 0) shown.
switch_workspace() {
    if [[ $wm == i3 ]]; then
        i3-msg -q workspace $(($1 + 1))
    else
        wmctrl -s "$1"
    fi
}
switch_workspace 1
xterm -geometry 120x45-0-0 -bg "#$COVER" -T second-terminal 2>/dev/null &
STARTED+=($!)
second=$!
wait_for 10 "a terminal maps on the second workspace" xdotool search --onlyvisible --name '^second-terminal$' >/dev/null
stays 1.5 "on another workspace, tag 04 is above a window opened there" "$chosen" "$RED"
kill "$second"
switch_workspace 0
stays 1.5 "back on the first workspace, the fullscreen terminal covers tag 04" "$chosen" "$COVER"

wmctrl -i -r "$terminal" -b remove,fullscreen
stays 1 "the terminal out of fullscreen, tag 04 is above everything again" "$chosen" "$RED"
stays 0.5 "and tag 03 too" "$plain" "$RED"

# Any client may set the fullscreen state on a window of its own: a small
# terminal over the corner that claims it covers no monitor, and tag 04
# stays above it.
xterm -geometry 30x8-0-0 -bg "#$COVER" -T claim-terminal 2>/dev/null &
STARTED+=($!)
claim_wid() { xdotool search --name '^claim-terminal$' 2>/dev/null | head -n1 | grep .; }
wait_for 10 "a small terminal maps" claim_wid >/dev/null
claim=$(claim_wid)
if [[ $wm == i3 ]]; then
    i3-msg -q "[id=$claim] floating enable, move position $((SCREEN_W - 190)) px $((SCREEN_H - 130)) px"
fi
# Whether the small terminal holds tag 04's fill point, the pixel looked at.
over_corner() {
    local x y w h tx ty tw th px py
    read -r x y w h <<<"$(window_geometry "$claim")"
    read -r tx ty tw th <<<"$(window_geometry "$(tag_window "$chosen")")"
    read -r px py <<<"$(fill_point 04 "$tw" "$th")"
    ((w < SCREEN_W / 2 && x <= tx + px && tx + px < x + w && y <= ty + py && ty + py < y + h))
}
within 5 over_corner || fail "the small terminal stands at $(window_geometry "$claim"), not over tag 04's corner"
xprop -id "$claim" -f _NET_WM_STATE 32a -set _NET_WM_STATE _NET_WM_STATE_FULLSCREEN
stays 1.5 "a small window claiming fullscreen does not cover tag 04" "$chosen" "$RED"
