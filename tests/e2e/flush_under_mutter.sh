#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# flush_under_wayland.sh in a headless GNOME Wayland session (mutter, which
# starts XWayland) whose 1920x1080 virtual monitor is set to SCALE (1, 1.25,
# 1.5, 2; fractional ones through mutter's scale-monitor-framebuffer).
# Prints SKIP and exits 77 when mutter cannot run its session here.
#   flush_under_mutter.sh /path/to/zemlok SCALE
set -euo pipefail
scale=${2:?usage: $0 /path/to/zemlok SCALE}
MUTTER_MONITOR=1920x1080 MUTTER_FRACTIONAL=1
# shellcheck source=tests/e2e/lib/in_mutter.sh
source "$(dirname "$0")/lib/in_mutter.sh"
trap 'echo "$?" >"$verdict"' EXIT
# The monitor at SCALE, for this session only (method 1: temporary).
call() {
    gdbus call --session --dest org.gnome.Mutter.DisplayConfig --object-path /org/gnome/Mutter/DisplayConfig \
        --method "org.gnome.Mutter.DisplayConfig.$1" "${@:2}"
}
state=$(call GetCurrentState)
serial=$(sed -n 's/^(uint32 \([0-9]*\),.*/\1/p' <<<"$state")
connector=$(grep -o "(('[^']*'" <<<"$state" | head -n1 | tr -d "('")
mode=$(grep -o "\[('1920x1080@[0-9.]*'" <<<"$state" | head -n1 | tr -d "[('")
if [[ $scale != 1 ]]; then
    call ApplyMonitorsConfig "$serial" 1 "[(0, 0, $scale, 0, true, [('$connector', '$mode', @a{sv} {})])]" \
        '@a{sv} {}' >/dev/null || { echo "FAIL: mutter takes no scale $scale for $connector $mode" >&2; exit 1; }
    want=$(awk -v s="$scale" 'BEGIN { printf "%d", 1920 / s }')
    for _ in $(seq 50); do
        [[ $(xwininfo -root | awk '/^ *Width:/ {print $2}') == "$want" ]] && break
        sleep 0.1
    done
fi
ZEMLOK_WM=mutter ZEMLOK_SCALE=$scale "$(dirname "$0")/flush_under_wayland.sh" "$1"
