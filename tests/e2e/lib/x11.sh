# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Probing the X screen, for the end-to-end scripts; sourced by lib.sh: the
# tag's place, pixels read from screenshots, the menu and the tooltip, and
# the pointer and key actions on them, on top of windows.sh's lookups. The
# tables are written for a screen of $SCREEN_W x $SCREEN_H.

# shellcheck source=tests/e2e/lib/windows.sh
source "$(dirname "${BASH_SOURCE[0]}")/windows.sh"

# has_geometry PID "X Y W H": the tag window of PID is mapped with exactly that geometry.
has_geometry() {
    local wid
    wid=$(tag_window "$1") && is_mapped "$wid" && [[ $(window_geometry "$wid") == "$2" ]]
}

# The tag's geometry at zoom divisor DIV for corner ARG ("01".."04").
tag_geometry() {
    local arg=$1 div=$2 s w
    s=$((SCREEN_W / div))
    w=$((3 * s / 2))
    case $arg in
        01) echo "0 0 $w $s" ;;
        02) echo "$((SCREEN_W - w)) 0 $w $s" ;;
        03) echo "0 $((SCREEN_H - s)) $w $s" ;;
        04) echo "$((SCREEN_W - w)) $((SCREEN_H - s)) $w $s" ;;
    esac
}

# fill_point ARG W H -> "x y" in the tag: the point the status colour is flooded from.
fill_point() {
    local x=$(($2 / 6)) y=$(($3 / 6))
    case $1 in
        02) x=$(($2 - x)) ;;
        03) y=$((2 * y)) ;;
        04) x=$(($2 - x)) y=$((2 * y)) ;;
    esac
    echo "$x $y"
}

# navy_point ARG W H -> "x y" in the tag: inside the navy triangle, clear of the
# diagonal and of the legend near that triangle's right-angle corner.
navy_point() {
    case $1 in
        01) echo "$(($2 * 6 / 10)) $(($3 * 6 / 10))" ;;
        02) echo "$(($2 * 4 / 10)) $(($3 * 6 / 10))" ;;
        03) echo "$(($2 * 6 / 10)) $(($3 * 4 / 10))" ;;
        04) echo "$(($2 * 4 / 10)) $(($3 * 4 / 10))" ;;
    esac
}

# screenshot: grabs the whole screen into $SHOT for the pixel reads that follow.
screenshot() {
    SHOT=$SCRATCH/screen.png
    import -window root "$SHOT"
}

# pixel_at X Y -> "RRGGBB" of the last screenshot.
pixel_at() {
    convert "$SHOT" -depth 8 -format "%[hex:p{$1,$2}]" info:
}

# tag_pixel PID POINT_FN -> "RRGGBB" at the point POINT_FN gives for the tag of
# PID, on a fresh screenshot. Echoes nothing and fails when the tag is not mapped.
tag_pixel() {
    local pid=$1 point_fn=$2 wid x y w h px py
    wid=$(tag_window "$pid") && is_mapped "$wid" || return 1
    read -r x y w h < <(window_geometry "$wid")
    read -r px py < <("$point_fn" "$(tag_arg "$pid")" "$w" "$h")
    screenshot
    pixel_at $((x + px)) $((y + py))
}

# corner_is PID COLOUR: the tag of PID is mapped and its corner shows COLOUR.
corner_is() { [[ $(tag_pixel "$1" fill_point) == "$2" ]]; }

is_tooltip() { xprop -id "$1" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q '_NET_WM_WINDOW_TYPE_TOOLTIP'; }

# The visible popup menu of process PID: its mapped window besides the tag
# that is not a tooltip (one may open over a pointer resting on the tag).
menu_window() {
    local tag wid
    tag=$(tag_window "$1") || return 1
    for wid in $(x_search --all --onlyvisible --pid "$1" --classname .); do
        [[ $wid != "$tag" ]] && ! is_tooltip "$wid" && { echo "$wid"; return 0; }
    done
    return 1
}

# The visible tooltip of process PID.
tooltip_window() {
    local wid
    for wid in $(x_search --all --onlyvisible --pid "$1" --classname .); do
        is_tooltip "$wid" && { echo "$wid"; return 0; }
    done
    return 1
}

no_tooltip() { ! tooltip_window "$1" >/dev/null; }

no_menu() { ! menu_window "$1" >/dev/null; }

# open_menu PID: right click in the middle of the tag; waits for the menu.
open_menu() {
    local x y w h
    read -r x y w h < <(window_geometry "$(tag_window "$1")")
    xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 3
    wait_for 3 "the menu opens on a right click" menu_window "$1" >/dev/null
}

# close_from_menu PID: "Close this Tag", the menu's last item, clicked just
# above the menu's bottom edge.
close_from_menu() {
    local mx my mw mh
    open_menu "$1"
    read -r mx my mw mh < <(window_geometry "$(menu_window "$1")")
    xdotool mousemove $((mx + mw / 2)) $((my + mh - 8)) click 1
}

# tag_shows PID STATE: the tag of PID is unmapped when STATE is "hidden", or
# its corner shows the colour STATE.
tag_shows() {
    if [[ $2 == hidden ]]; then
        is_unmapped "$(tag_window "$1")"
    else
        corner_is "$1" "$2"
    fi
}

# follows DIR WHERE STEP...: each STEP, "CHANGE|STATE", runs the shell
# command CHANGE in DIR; then the tag $TAG_PID must show STATE (see
# tag_shows) within 4 s. WHERE words the change for the notes ("" or
# " underneath"), which say how long the tag took.
follows() {
    local dir=$1 where=$2 step change state started
    shift 2
    for step in "$@"; do
        change=${step%|*} state=${step#*|}
        started=$(now_ms)
        (cd "$dir" && eval "$change")
        wait_for 4 "after '$change'$where the tag shows $state" tag_shows "$TAG_PID" "$state"
        note "$change$where -> $state in $(($(now_ms) - started)) ms"
    done
}

# unlisted WID: the window manager lists no such window (taskbars, pagers and
# window switchers show what it lists).
unlisted() { ! xprop -root _NET_CLIENT_LIST | grep -qi "$(printf '0x%x' "$1")\b"; }

# start_corner_tags VAR: a tag in each corner, 01 to 04, working in $WORK;
# VAR, an associative array of the caller's, maps each corner to its pid.
start_corner_tags() {
    local arg
    for arg in 01 02 03 04; do
        start_tag "$arg"
        printf -v "$1[$arg]" %s "$TAG_PID"
    done
}

# in_corners SECONDS VAR: each tag of VAR (see start_corner_tags) stands
# in its corner, at the first zoom, within SECONDS.
in_corners() {
    local -n placed_pids_=$2
    local arg
    for arg in 01 02 03 04; do
        wait_for "$1" "tag $arg in its corner" has_geometry "${placed_pids_[$arg]}" "$(tag_geometry "$arg" 10)"
    done
}

# corner_unseen PID: the tag of PID is mapped and its corner shows that it
# cannot see: black and white stripes, and nothing else, along a row from the
# fill point inward, two stripes (a stripe is a tenth of the height) long.
corner_unseen() {
    local wid x y w h px py n
    wid=$(tag_window "$1") && is_mapped "$wid" || return 1
    read -r x y w h < <(window_geometry "$wid")
    read -r px py < <(fill_point "$(tag_arg "$1")" "$w" "$h")
    n=$((h / 10 > 2 ? 2 * (h / 10) : 4))
    case $(tag_arg "$1") in 02 | 04) px=$((px - n + 1)) ;; esac
    screenshot
    [[ $(convert "$SHOT" -crop "${n}x1+$((x + px))+$((y + py))" -depth 8 txt:- |
        awk 'NR > 1 { print $3 }' | sort -u | tr '\n' ' ') == "#000000 #FFFFFF " ]]
}
