#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# --symbols at a desktop scale (QT_SCALE_FACTOR):
#   symbols_readable.sh /path/to/zemlok SCALE
# A tag in each corner, at zoom divisors 10, 5 and 20, shows every level (no
# markers, green, warning, alert, failure, cannot see): each sign lies wholly
# on its disc at the place the tag's device pixels give, the stripes stay
# around the sign of "cannot see", and every two levels of a tag differ
# clearly in grey and under simulated protanopia, deuteranopia and tritanopia
# (lib/symbols.py). At scale 1, tags started without the option show exactly
# the README's pictures of the alert and of "cannot see".
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
# A command of this script that fails outside a check names itself.
trap 'fail "line $LINENO: $BASH_COMMAND"' ERR
scale=${2:?usage: $0 ZEMLOK SCALE}
export QT_SCALE_FACTOR=$scale
docs=$(dirname "$0")/../../docs

declare -A pid_of
# start_tags [OPTION...]: a tag in each corner, showing an alert.
start_tags() {
    local arg
    for arg in 01 02 03 04; do
        start_tag "$arg" "$@"
        pid_of[$arg]=$TAG_PID
    done
    wait_for 15 "four tags show the alert" all_show "$RED"
}

# all_show STATE: every tag shows STATE at its fill point ("unseen": stripes).
all_show() {
    local arg
    for arg in 01 02 03 04; do
        if [[ $1 == unseen ]]; then
            corner_unseen "${pid_of[$arg]}" || return 1
        else
            corner_is "${pid_of[$arg]}" "$1" || return 1
        fi
    done
}

# end_tags: the close signal ends them all.
end_tags() {
    local arg
    ended() { ! kill -0 "$1" 2>/dev/null; }
    touch "$WORK/ZemLok.Eop"
    for arg in 01 02 03 04; do
        wait_for 5 "tag $arg ends on the close signal" ended "${pid_of[$arg]}"
    done
    rm "$WORK/ZemLok.Eop"
}

# set_level LEVEL: the markers for Flr, Red, Yel, Grn, none, or the
# directory gone (unseen).
set_level() {
    find "$WORK" -mindepth 1 -delete 2>/dev/null || true
    if [[ $1 == unseen ]]; then
        rmdir "$WORK"
    else
        [[ -d $WORK ]] || mkdir "$WORK"
        [[ $1 == none ]] || touch "$WORK/a.$1"
    fi
}

# The disc of tag ARG, as "CX CY R" in the tag's device pixels: centred on
# the corner triangle's inscribed circle, 0.45 of its radius.
disc() {
    awk -v arg="$1" -v w="$2" -v h="$3" 'BEGIN {
        inner = (w + h - sqrt(w * w + h * h)) / 2
        cx = (arg == "02" || arg == "04") ? w - inner : inner
        cy = (arg == "03" || arg == "04") ? h - inner : inner
        printf "%.3f %.3f %.3f\n", cx, cy, 0.45 * inner
    }'
}

manifest=$SCRATCH/signs
: >"$manifest"
# shoot ZOOM LEVEL FILL: crops every tag's sign from one screenshot into the manifest.
shoot() {
    local arg x y w h cx cy r left top side
    screenshot
    for arg in 01 02 03 04; do
        read -r x y w h < <(window_geometry "$(tag_window "${pid_of[$arg]}")")
        read -r cx cy r < <(disc "$arg" "$w" "$h")
        # A square around the disc with room for the ring outside it.
        left=$(awk -v c="$cx" -v r="$r" 'BEGIN { printf "%d", c - r - 5 }')
        top=$(awk -v c="$cy" -v r="$r" 'BEGIN { printf "%d", c - r - 5 }')
        side=$(awk -v r="$r" 'BEGIN { printf "%d", 2 * r + 11 }')
        convert "$SHOT" -crop "${side}x${side}+$((x + left))+$((y + top))" +repage \
            "$SCRATCH/sign-$1-$arg-$2.png"
        echo "$SCRATCH/sign-$1-$arg-$2.png scale$scale/zoom$1/tag$arg $2 $3 $(awk -v c="$cx" -v l="$left" \
            'BEGIN { print c - l }') $(awk -v c="$cy" -v t="$top" 'BEGIN { print c - t }') $r" >>"$manifest"
    done
}

# zoom KEYS...: the menu command the keys reach (counted from the bottom) on every tag.
zoom() {
    local arg
    for arg in 01 02 03 04; do
        open_menu "${pid_of[$arg]}"
        xdotool key "$@" Return
        wait_for 2 "the menu of tag $arg closes" no_menu "${pid_of[$arg]}"
    done
    xdotool mousemove $((SCREEN_W / 2)) $((SCREEN_H / 2))
}

touch "$WORK/a.Red"
start_tags --symbols
# "Tag on Green", the menu's first item, so that green shows the tag.
for arg in 01 02 03 04; do
    open_menu "${pid_of[$arg]}"
    xdotool key Down Return
    wait_for 2 "the menu of tag $arg closes" no_menu "${pid_of[$arg]}"
done
xdotool mousemove $((SCREEN_W / 2)) $((SCREEN_H / 2))

declare -A fill_of=([none]=$SILVER [Grn]=008000 [Yel]=FFFF00 [Red]=$RED [Flr]=$MAGENTA [unseen]=unseen)
for div in 10 5 20; do
    case $div in
        5) zoom Up Up Up ;;  # "Zoom Tag Out", from 10
        20) zoom Up Up && zoom Up Up && zoom Up Up ;;  # "Zoom Tag  In" from 5, three times
    esac
    for level in none Grn Yel Red Flr unseen; do
        set_level "$level"
        wait_for 8 "every tag shows $level at /$div" all_show "${fill_of[$level]}"
        fill=${fill_of[$level]}
        [[ $level == unseen ]] && fill=stripes
        shoot "$div" "$level" "$fill"
    done
    note "/$div: six levels on four tags"
done
set_level Red
python3 "$(dirname "$0")/lib/symbols.py" "$manifest"

# Without the option, the picture is the README's, to the pixel.
if [[ $scale == 1 ]]; then
    end_tags
    start_tags
    same_as() {
        local x y w h
        read -r x y w h < <(window_geometry "$(tag_window "${pid_of[04]}")")
        screenshot
        convert "$SHOT" -crop "${w}x${h}+$x+$y" +repage "$SCRATCH/plain.png"
        convert "$docs/$1" -crop "${w}x${h}+24+24" +repage "$SCRATCH/readme.png"
        [[ $(compare -metric AE "$SCRATCH/plain.png" "$SCRATCH/readme.png" null: 2>&1) == 0 ]]
    }
    wait_for 4 "without --symbols the alert is the README's picture" same_as tag-alert.png
    set_level unseen
    wait_for 8 "without --symbols 'cannot see' is the README's picture" same_as tag-unseen.png
    note "without --symbols: the README's pictures of the alert and of 'cannot see', to the pixel"
    mkdir "$WORK"
fi
