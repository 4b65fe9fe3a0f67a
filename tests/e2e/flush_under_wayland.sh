#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# On a scaled Wayland output, through XWayland, the four corner tags lie
# flush with the screen's edges: read from the compositor's own picture of
# the screen (grim), each physical corner pixel of the output shows the tag's
# colour, and a pointer thrown into each corner makes that tag step aside.
# XWayland's RandR monitor is narrower than its root window there (680
# against 683 at scale 2): a tag placed by the monitor stopped short.
#   flush_under_wayland.sh /path/to/zemlok     (under with-wm.sh sway, ZEMLOK_SWAY_SCALE set)
set -euo pipefail
zemlok=$(readlink -f "${1:?usage: $0 /path/to/zemlok}")
scale=${ZEMLOK_SWAY_SCALE:-1}
[[ ${ZEMLOK_WM:-} == sway ]] || { echo "FAIL: start this through with-wm.sh sway" >&2; exit 1; }
command -v grim >/dev/null || { echo "SKIP: grim is not installed"; exit 77; }

scratch=$(mktemp -d)
work=$scratch/work
mkdir "$work"
pids=()
cleanup() {
    local status=$? pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if ((status != 0)); then
        for log in "$scratch"/*.log; do [[ -s $log ]] && { echo "---- ${log##*/}" >&2; cat "$log" >&2; }; done
    fi
    rm -rf "$scratch"
    exit "$status"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "-- $*"; }
within() { # within SECONDS COMMAND...
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

read -r root_w root_h < <(xwininfo -root | awk '/^ *Width:/ {w=$2} /^ *Height:/ {h=$2} END {print w, h}')
shot=$scratch/screen.png
grim "$shot"
read -r out_w out_h < <(identify -format '%w %h\n' "$shot")
note "sway output scale $scale: ${out_w}x$out_h pixels, XWayland root ${root_w}x$root_h, RandR: $(xrandr --listmonitors | tail -n +2 | xargs)"

touch "$work/a.Red"
declare -A pid_of
for arg in 01 02 03 04; do
    (cd "$work" && exec "$zemlok" "$arg") >>"$scratch/zemlok-$arg.log" 2>&1 &
    pid_of[$arg]=$!
    pids+=("$!")
done

tag_window() { xdotool search --all --onlyvisible --pid "$1" --name '^Zem-Lok\(s\)$' 2>/dev/null | head -n1 | grep .; }

# The output's physical corner pixels, in the order 01 02 03 04.
corners="0,0 $((out_w - 1)),0 0,$((out_h - 1)) $((out_w - 1)),$((out_h - 1))"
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
within 20 all_red ||
    fail "at scale $scale the output's corner pixels ($corners) are $(corner_colours), not all red"
note "scale $scale: the four corner pixels of the output are red"

# The X view agrees: each tag reaches the root window's edges (on a scaled
# output one pixel past them: the root drops the fraction of a logical pixel).
for arg in 01 02 03 04; do
    wid=$(tag_window "${pid_of[$arg]}") || fail "tag $arg has no window"
    read -r x y w h < <(xwininfo -id "$wid" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4}
        /^ *Width:/ {w=$2} /^ *Height:/ {h=$2} END {print x, y, w, h}')
    case $arg in
        01) ok=$((x == 0 && y == 0)) ;;
        02) ok=$((x + w >= root_w && y == 0)) ;;
        03) ok=$((x == 0 && y + h >= root_h)) ;;
        04) ok=$((x + w >= root_w && y + h >= root_h)) ;;
    esac
    ((ok)) || fail "tag $arg stands at ${w}x$h+$x+$y, not flush with the ${root_w}x$root_h root"
done

# A pointer thrown into each corner lands on the tag, which steps aside.
for arg in 01 02 03 04; do
    case $arg in
        01) xdotool mousemove 0 0 ;;
        02) xdotool mousemove $((root_w - 1)) 0 ;;
        03) xdotool mousemove 0 $((root_h - 1)) ;;
        04) xdotool mousemove $((root_w - 1)) $((root_h - 1)) ;;
    esac
    stepped_aside() { ! tag_window "${pid_of[$arg]}" >/dev/null; }
    within 3 stepped_aside || fail "at scale $scale tag $arg does not step aside for the pointer in its corner"
    xdotool mousemove $((root_w / 2)) $((root_h / 2))
done
note "scale $scale: each tag steps aside for the pointer in its corner"
