#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Four tags through bursts of RandR monitor changes: a new primary monitor set
# and the old one removed at once (in one request or in two), another monitor
# resized meanwhile, at random. However the toolkit hears a burst, each tag
# ends at its corner of the primary monitor the burst leaves, at that
# monitor's size, red, soon after the burst's last change. The seed is
# printed: ZEMLOK_BURST_SEED=N repeats a run.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

seed=${ZEMLOK_BURST_SEED:-$(($(date +%s) % 32768))}
RANDOM=$seed
note "seed $seed"

# The monitors' shapes (in pixels; 4 pixels a millimetre): either half of
# the screen, smaller ones at the top left, bottom right and in the middle.
# None lies inside another, so that each shows all of itself (a monitor that
# holds another is taken for the whole screen, whose corners outside the
# monitors in it no monitor shows).
shapes=(1024x600+0+0 683x768+0+0 683x768+683+0 800x500+566+268 1200x700+100+40)
monitor_arg() {
    local w=${1%%x*} rest=${1#*x}
    local h=${rest%%+*} at=${rest#*+}
    echo "$w/$((w / 4))x$h/$((h / 4))+$at"
}

touch "$WORK/a.Red"
xrandr --setmonitor '*P0' "$(monitor_arg "${shapes[0]}")" none
xrandr --setmonitor OTHER "$(monitor_arg 683x768+683+0)" none
pids=()
for arg in 01 02 03 04; do
    start_tag "$arg"
    pids+=("$TAG_PID")
done

# expected ARG SHAPE -> "X Y W H" of the tag of ARG on a primary monitor SHAPE.
expected() {
    local w=${2%%x*} rest=${2#*x}
    local h=${rest%%+*} at=${rest#*+}
    local x=${at%%+*} y=${at#*+}
    local s=$((w / 10))
    local tw=$((3 * s / 2))
    case $1 in
        01) echo "$x $y $tw $s" ;;
        02) echo "$((x + w - tw)) $y $tw $s" ;;
        03) echo "$x $((y + h - s)) $tw $s" ;;
        04) echo "$((x + w - tw)) $((y + h - s)) $tw $s" ;;
    esac
}

# all_at SHAPE: every tag stands at its corner of SHAPE.
all_at() {
    local pid
    for pid in "${pids[@]}"; do
        has_geometry "$pid" "$(expected "$(tag_arg "$pid")" "$1")" || return 1
    done
}

all_red() {
    local pid
    for pid in "${pids[@]}"; do corner_is "$pid" "$RED" || return 1; done
}

# where: every tag's geometry, for a failure's message.
where() {
    local pid
    for pid in "${pids[@]}"; do
        echo "$(tag_arg "$pid"): $(window_geometry "$(tag_window "$pid")")"
    done | paste -sd, -
}

wait_for 8 "four tags at the corners of the first primary monitor" all_at "${shapes[0]}"
wait_for 3 "four red tags" all_red

old=P0
for burst in 1 2 3 4 5; do
    for change in $(seq 4); do
        new=P$burst$change
        shape=${shapes[RANDOM % ${#shapes[@]}]}
        if ((RANDOM % 2)); then
            xrandr --setmonitor "*$new" "$(monitor_arg "$shape")" none --delmonitor "$old"
        else
            xrandr --setmonitor "*$new" "$(monitor_arg "$shape")" none
            xrandr --delmonitor "$old"
        fi
        ((RANDOM % 3)) || xrandr --delmonitor OTHER --setmonitor OTHER "$(monitor_arg "${shapes[RANDOM % ${#shapes[@]}]}")" none
        old=$new
    done
    last=$(now_ms)
    within 3 all_at "$shape" || fail "burst $burst: not every tag at its corner of $shape: $(where)"
    placed=$(($(now_ms) - last))
    within 3 all_red || fail "burst $burst: not every tag red at its corner of $shape"
    note "burst $burst: every tag at its corner of $shape $placed ms after the last change (the look included), red"
done
for pid in "${pids[@]}"; do alive "$pid" || fail "the tag of pid $pid died"; done
