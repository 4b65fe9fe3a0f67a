#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# At every display scale, through Qt (QT_SCALE_FACTOR) or the X server
# (Xft.dpi), the splash ends at roughly its design size in pixels, 157 x 80
# (the toolkit's enlargement is shrunk again), in the middle of the screen;
# and the tag that follows it still stands flush in its corner.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
trap 'fail "line $LINENO: $BASH_COMMAND"' ERR

# near A B: A and B differ by one pixel at most (the scale's rounding).
near() { (($1 - $2 <= 1 && $2 - $1 <= 1)); }

# how   value  the device pixel ratio it gives
rows=(
    "factor 1     1"
    "factor 1.25  1.25"
    "factor 1.5   1.5"
    "factor 2     2"
    "dpi    120   1.25"
    "dpi    144   1.5"
    "dpi    192   2"
)
for row in "${rows[@]}"; do
    read -r how value ratio <<<"$row"
    xrdb -load /dev/null
    env=()
    case $how in
        factor) env=(QT_SCALE_FACTOR="$value") ;;
        dpi) echo "Xft.dpi: $value" | xrdb -merge ;;
    esac
    (cd "$WORK" && exec env "${env[@]}" "$ZEMLOK" 04) >>"$SCRATCH/zemlok-$how-$value.log" 2>&1 &
    pid=$!
    STARTED+=("$pid")
    # The splash stands for two seconds after the first show: read it at once.
    splash_shown() { wid=$(tag_window "$pid") && is_mapped "$wid"; }
    wait_for 3 "the splash of zemlok at $how $value shows" splash_shown
    read -r x y w h < <(window_geometry "$wid")
    if near "$w" 157 && near "$h" 80 && near "$x" $(((SCREEN_W - w) / 2)) && near "$y" $(((SCREEN_H - h) / 2)); then
        note "$how $value: the splash is ${w}x$h at $x,$y"
    else
        fail "$how $value: the splash is ${w}x$h at $x,$y, not about 157x80 in the middle of the screen"
    fi
    # After the splash, the tag: a tenth of the screen's width (in
    # device-independent pixels) high, flush with the bottom-right corner.
    expected=$(awk -v r="$ratio" -v sw="$SCREEN_W" -v sh="$SCREEN_H" 'BEGIN {
        s = int(int(sw / r + 0.5) / 10); w = int(int(3 * s / 2) * r + 1e-9); h = int(s * r + 1e-9)
        print sw - w, sh - h, w, h }')
    wait_for 6 "after the splash at $how $value, the tag stands at $expected" has_geometry "$pid" "$expected"
    kill "$pid"
    wait_for 3 "zemlok at $how $value ends" ended "$pid"
done
