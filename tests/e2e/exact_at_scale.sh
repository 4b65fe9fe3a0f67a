#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# At a desktop scale, every corner tag at every zoom step lies flush with both
# screen edges in device pixels, covers the screen's corner pixel with its
# colour, has the size of the formula (in device-independent pixels, the
# fraction of a device pixel dropped), and steps aside for a pointer on the
# very corner pixel.
#   exact_at_scale.sh /path/to/zemlok factor 1.25   (QT_SCALE_FACTOR)
#   exact_at_scale.sh /path/to/zemlok dpi 120       (Xft.dpi on the X server)
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
# A command of this script that fails outside a check names itself.
trap 'fail "line $LINENO: $BASH_COMMAND"' ERR

case ${2:-}:${3:-} in
    factor:?*) export QT_SCALE_FACTOR=$3; ratio=$3 ;;
    dpi:?*)
        echo "Xft.dpi: $3" | xrdb -merge
        ratio=$(awk -v d="$3" 'BEGIN { print d / 96 }')
        ;;
    *) fail "usage: $0 ZEMLOK factor|dpi VALUE" ;;
esac
note "scale $ratio ($2 $3)"

# scaled_geometry ARG DIV -> "X Y W H" in device pixels. The size formula runs
# on Qt's screen width in device-independent pixels (rounded to a whole one).
scaled_geometry() {
    awk -v arg="$1" -v div="$2" -v r="$ratio" -v sw="$SCREEN_W" -v sh="$SCREEN_H" 'BEGIN {
        s = int(int(sw / r + 0.5) / div); w = int(3 * s / 2)
        h = int(s * r + 1e-9); w = int(w * r + 1e-9)
        x = (arg == "02" || arg == "04") ? sw - w : 0
        y = (arg == "03" || arg == "04") ? sh - h : 0
        print x, y, w, h
    }'
}

# The screen's corner pixel that tag ARG covers.
screen_corner() {
    case $1 in
        01) echo "0 0" ;;
        02) echo "$((SCREEN_W - 1)) 0" ;;
        03) echo "0 $((SCREEN_H - 1))" ;;
        04) echo "$((SCREEN_W - 1)) $((SCREEN_H - 1))" ;;
    esac
}

declare -A pid_of
touch "$WORK/a.Red"
for arg in 01 02 03 04; do
    start_tag "$arg"
    pid_of[$arg]=$TAG_PID
done

# at_zoom DIV [SECONDS]: every tag has its exact geometry and is red at its
# fill point and on the screen's corner pixel.
at_zoom() {
    local arg expected
    for arg in 01 02 03 04; do
        expected=$(scaled_geometry "$arg" "$1")
        within "${2:-6}" has_geometry "${pid_of[$arg]}" "$expected" ||
            fail "tag $arg at /$1 is not at $expected but at $(window_geometry "$(tag_window "${pid_of[$arg]}")")"
    done
    red_corners() {
        local arg x y w h px py cx cy format=""
        for arg in 01 02 03 04; do
            read -r x y w h < <(window_geometry "$(tag_window "${pid_of[$arg]}")")
            read -r px py < <(fill_point "$arg" "$w" "$h")
            read -r cx cy < <(screen_corner "$arg")
            format+="%[hex:p{$((x + px)),$((y + py))}] %[hex:p{$cx,$cy}] "
        done
        screenshot
        # One read of the picture for all eight pixels.
        [[ $(convert "$SHOT" -depth 8 -format "$format" info: | tr ' ' '\n' | grep -vcx "$RED") == 0 ]]
    }
    wait_for 4 "every tag is red up to the screen's corner pixel at /$1" red_corners
    note "/$1: four tags flush and red: $(for a in 01 02 03 04; do printf '[%s] ' "$(scaled_geometry $a "$1")"; done)"
}

# zoom CAPTION DIV KEYS...: the menu command (counted from the bottom, as the
# keys skip disabled items) on every tag, then the checks at the new divisor.
zoom() {
    local caption=$1 div=$2 arg
    shift 2
    for arg in 01 02 03 04; do
        open_menu "${pid_of[$arg]}"
        xdotool key "$@" Return
        wait_for 2 "the menu of tag $arg closes after '$caption'" no_menu "${pid_of[$arg]}"
    done
    at_zoom "$div"
}

at_zoom 10 15  # four programs start at once: generous on a loaded machine
zoom "Zoom Tag Out" 5 Up Up Up
zoom "Zoom Tag  In" 10 Up Up
zoom "Zoom Tag  In" 15 Up Up
zoom "Zoom Tag  In" 20 Up Up

# The pointer thrown into each screen corner makes that tag step aside.
for arg in 01 02 03 04; do
    wid=$(tag_window "${pid_of[$arg]}")
    # shellcheck disable=SC2046  # "x y"
    xdotool mousemove $(screen_corner "$arg")
    wait_for 2 "tag $arg steps aside for the pointer on the corner pixel" is_unmapped "$wid"
    xdotool mousemove $((SCREEN_W / 2)) $((SCREEN_H / 2))
done
for arg in 01 02 03 04; do
    wait_for 4 "tag $arg comes back" is_mapped "$(tag_window "${pid_of[$arg]}")"
done
note "each tag stepped aside for the pointer on its corner pixel"
