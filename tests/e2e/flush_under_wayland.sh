#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# On a scaled Wayland output, through XWayland, the four corner tags lie
# flush with the screen's edges: read from the compositor's own picture of
# the screen (grim), each physical corner pixel of the output shows the tag's
# colour, and a pointer thrown into each corner makes that tag step aside.
# XWayland's RandR monitor is narrower than its root window there (680
# against 683 at scale 2): a tag placed by the monitor stopped short.
#   flush_under_wayland.sh /path/to/zemlok     (under with-wm.sh sway, ZEMLOK_SWAY_SCALE set)
# Under mutter (flush_under_mutter.sh runs it in the session, ZEMLOK_WM=mutter,
# ZEMLOK_SCALE set) no client can read the output's pixels without a screen
# cast: there the X view and the pointer are checked, not the pixels.
set -euo pipefail
zemlok=$(readlink -f "${1:?usage: $0 /path/to/zemlok}")
scale=${ZEMLOK_SWAY_SCALE:-${ZEMLOK_SCALE:-1}}
case ${ZEMLOK_WM:-} in
    sway) command -v grim >/dev/null || { echo "SKIP: grim is not installed"; exit 77; } ;;
    mutter) ;;
    *) echo "FAIL: start this through with-wm.sh sway or flush_under_mutter.sh" >&2; exit 1 ;;
esac

# shellcheck source=tests/e2e/lib/under_wm.sh
source "$(dirname "$0")/lib/under_wm.sh"

read -r root_w root_h < <(xwininfo -root | awk '/^ *Width:/ {w=$2} /^ *Height:/ {h=$2} END {print w, h}')
shot=$SCRATCH/screen.png
if [[ $ZEMLOK_WM == sway ]]; then
    grim "$shot"
    read -r out_w out_h < <(identify -format '%w %h\n' "$shot")
fi
note "$ZEMLOK_WM output scale $scale: ${out_w:-?}x${out_h:-?} pixels, XWayland root ${root_w}x$root_h, RandR: $(xrandr --listmonitors | tail -n +2 | xargs)"

touch "$WORK/a.Red"
declare -A pid_of
for arg in 01 02 03 04; do
    (cd "$WORK" && exec "$zemlok" "$arg") >>"$SCRATCH/zemlok-$arg.log" 2>&1 &
    pid_of[$arg]=$!
    PIDS+=("$!")
done

# The output's physical corner pixels, in the order 01 02 03 04.
corners="0,0 $((${out_w:-1} - 1)),0 0,$((${out_h:-1} - 1)) $((${out_w:-1} - 1)),$((${out_h:-1} - 1))"
corner_colours() {
    local format="" c
    grim "$shot" || return 1
    for c in $corners; do format+="%[hex:p{$c}] "; done
    convert "$shot" -alpha off -depth 8 -format "$format" info:
}
# Red, give or take the compositor's filtering at a fractional scale (FE0000);
# the desktop there is dark grey (3F3F3F), the bar black.
all_red() {
    corner_colours | awk '{ for (i = 1; i <= 4; i++) if ($i !~ /^F[0-9A-F]0[0-9A-F]0[0-9A-F]$/) exit 1 }'
}
if [[ $ZEMLOK_WM == sway ]]; then
    within 20 all_red ||
        fail "at scale $scale the output's corner pixels ($corners) are $(corner_colours), not all red"
    note "scale $scale: the four corner pixels of the output are red"
else
    for arg in 01 02 03 04; do
        within 20 shown_tag_window "${pid_of[$arg]}" >/dev/null || fail "tag $arg shows no window"
    done
fi

# The X view agrees: each tag reaches the root window's edges (on a scaled
# output one pixel past them: the root drops the fraction of a logical pixel).
flush() {
    local wid x y w h
    wid=$(shown_tag_window "${pid_of[$1]}") || return 1
    read -r x y w h < <(window_geometry "$wid")
    ((w < root_w / 2)) || return 1  # the splash, or nothing placed yet
    case $1 in
        01) ((x == 0 && y == 0)) ;;
        02) ((x + w >= root_w && y == 0)) ;;
        03) ((x == 0 && y + h >= root_h)) ;;
        04) ((x + w >= root_w && y + h >= root_h)) ;;
    esac
}
for arg in 01 02 03 04; do
    within 15 flush "$arg" || fail "tag $arg stands at $(shown_tag_window "${pid_of[$arg]}" | xargs -r -I{} xwininfo -id {} |
        awk '/Absolute upper-left [XY]:/ {printf "%s ", $4} /^ *(Width|Height):/ {printf "%s ", $2}'), not flush with the ${root_w}x$root_h root"
done
note "scale $scale: the four tags reach the edges of the ${root_w}x$root_h root"

# A pointer thrown into each corner lands on the tag, which steps aside.
for arg in 01 02 03 04; do
    case $arg in
        01) xdotool mousemove 0 0 ;;
        02) xdotool mousemove $((root_w - 1)) 0 ;;
        03) xdotool mousemove 0 $((root_h - 1)) ;;
        04) xdotool mousemove $((root_w - 1)) $((root_h - 1)) ;;
    esac
    stepped_aside() { ! shown_tag_window "${pid_of[$arg]}" >/dev/null; }
    within 3 stepped_aside || fail "at scale $scale tag $arg does not step aside for the pointer in its corner"
    xdotool mousemove $((root_w / 2)) $((root_h / 2))
done
note "scale $scale: each tag steps aside for the pointer in its corner"
