#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two outputs under sway, seen through XWayland: tags of the four corners on
# the primary output and on the desktop's corners stand at their output's
# edges, the inner ones included, through a table of layouts changed while
# they run (a scaled output on the left and on the right, an uncovered
# origin, one output unplugged and plugged again). Where they should stand
# is worked out from sway's own view of its outputs (logical rectangles),
# not from XWayland's monitors, which stop short of a scaled output's edge.
# A pointer thrown at each primary tag's outer corner makes it step aside.
#   monitors_under_sway.sh /path/to/zemlok     (under with-wm.sh sway, ZEMLOK_SWAY_SECOND set)
set -euo pipefail
zemlok=$(readlink -f "${1:?usage: $0 /path/to/zemlok}")
[[ ${ZEMLOK_WM:-} == sway && -n ${ZEMLOK_SWAY_SECOND:-} ]] ||
    { echo "FAIL: start this through with-wm.sh sway with ZEMLOK_SWAY_SECOND set" >&2; exit 1; }

# shellcheck source=tests/e2e/lib/under_wm.sh
source "$(dirname "$0")/lib/under_wm.sh"

touch "$WORK/a.Red"
declare -A pid_of
for arg in 01 02 03 04; do
    for choice in primary desktop; do
        (cd "$WORK" && exec "$zemlok" "$arg" --monitor="$choice") >>"$SCRATCH/zemlok-$arg-$choice.log" 2>&1 &
        pid_of[$arg-$choice]=$!
        PIDS+=("$!")
    done
done

# Every tag as "ARG-CHOICE X Y W H", one a line.
placed() {
    local key wid
    for key in "${!pid_of[@]}"; do
        wid=$(shown_tag_window "${pid_of[$key]}") || { echo "$key none"; continue; }
        echo "$key $(window_geometry "$wid")"
    done | sort
}

# The rules, from sway's outputs and the primary X monitor (the one XWayland
# marks, else the first it lists; its top-left is its output's): for each
# tag, whether it stands flush with its corner of the output it belongs on,
# reaching one pixel past the root's right or bottom edge at most. The
# desktop's corner goes to the output that shows it, else to the output
# whose corner lies nearest to it. Prints what is wrong, nothing when all hold.
wrong_places() {
    local outputs primary
    outputs=$(swaymsg -t get_outputs)
    primary=$(xrandr --listmonitors | awk 'NR > 1 { print ($2 ~ /\*/) ? 0 : 1, $3 }' | sort -s -k1,1 | head -n1 |
        sed -E 's/.*\+([0-9]+)\+([0-9]+)$/\1 \2/')
    placed | /usr/bin/python3 -c '
import json, sys
outputs = [o["rect"] for o in json.loads(sys.argv[1]) if o.get("active")]
px, py = map(int, sys.argv[2].split())
rects = [(o["x"], o["y"], o["x"] + o["width"], o["y"] + o["height"]) for o in outputs]
root_r = max(r[2] for r in rects); root_b = max(r[3] for r in rects)
desk = (min(r[0] for r in rects), min(r[1] for r in rects), root_r, root_b)
def corner(r, arg):  # the outermost pixel
    return (r[2] - 1 if arg in ("02", "04") else r[0], r[3] - 1 if arg in ("03", "04") else r[1])
def holding(arg):
    x, y = corner(desk, arg)
    for r in rects:
        if r[0] <= x < r[2] and r[1] <= y < r[3]:
            return r
    return min(rects, key=lambda r: (corner(r, arg)[0] - x) ** 2 + (corner(r, arg)[1] - y) ** 2)
primary = next((r for r in rects if (r[0], r[1]) == (px, py)), rects[0])
def edge(got, want, root):
    return got == want or (want == root and got == root + 1)
for line in sys.stdin:
    key, *g = line.split()
    if len(g) != 4:
        print(key, "shows no tag"); continue
    x, y, w, h = map(int, g)
    arg, choice = key.split("-")
    r = primary if choice == "primary" else holding(arg)
    ok = w < (r[2] - r[0]) // 2 and h < (r[3] - r[1]) // 2
    ok = ok and (edge(x + w, r[2], root_r) if arg in ("02", "04") else x == r[0])
    ok = ok and (edge(y + h, r[3], root_b) if arg in ("03", "04") else y == r[1])
    if not ok:
        print(f"{key} stands at {w}x{h}+{x}+{y}, not at its corner of {r}")
' "$outputs" "$primary"
}
all_placed() { [[ -z $(wrong_places) ]]; }

# layout NAME SWAYMSG-COMMAND...: changes the layout; every tag must be at
# its corner of the result within 5 s (the machine may be loaded; the time
# taken is printed).
layout() {
    local name=$1 cmd start
    shift
    for cmd in "$@"; do
        # shellcheck disable=SC2086  # each command is words for swaymsg
        swaymsg -q $cmd || fail "swaymsg $cmd"
    done
    start=$(now_ms)
    within 5 all_placed || fail "$name: $(wrong_places | xargs -0) (outputs $(swaymsg -t get_outputs |
        /usr/bin/python3 -c 'import json,sys; print([(o["name"], o["rect"], o["scale"]) for o in json.load(sys.stdin)])'),
        X monitors $(xrandr --listmonitors | tail -n +2 | xargs))"
    note "$name: every tag at its corner $(($(now_ms) - start)) ms after the change"
}

within 20 all_placed || fail "as configured: $(wrong_places | xargs -0)"
note "as configured ($ZEMLOK_SWAY_SECOND): every tag at its corner"
layout "scaled output left of a taller one" "output HEADLESS-1 position 0 0 scale 2" \
    "output HEADLESS-2 position 683 0 scale 1"

# The primary tags stand at the scaled output's inner edge too, and step
# aside for a pointer in their corner square: 3 pixels in from the output's
# edges, since sway puts a pointer warped to the last column of a scaled
# output onto its neighbour's first.
primary_rect=$(swaymsg -t get_outputs | /usr/bin/python3 -c 'import json, sys
r = next(o["rect"] for o in json.load(sys.stdin) if o["name"] == "HEADLESS-1")
print(r["x"] + 3, r["y"] + 3, r["x"] + r["width"] - 4, r["y"] + r["height"] - 4)')
read -r left top right bottom <<<"$primary_rect"
# The desktop's tag of the same corner may stand on top of the primary one
# there; a pointer that keeps moving in the square reaches the one beneath
# once that has stepped aside (one that stops still does not).
for arg in 01 02 03 04; do
    case $arg in
        01) x=$left y=$top ;;
        02) x=$right y=$top ;;
        03) x=$left y=$bottom ;;
        04) x=$right y=$bottom ;;
    esac
    step=0
    stepped_aside() {
        step=$((1 - step))
        xdotool mousemove "$x" $((y + (step * (arg < 3 ? 1 : -1))))
        sleep 0.1
        ! shown_tag_window "${pid_of[$arg-primary]}" >/dev/null
    }
    within 3 stepped_aside || fail "tag $arg does not step aside for the pointer in its corner of the scaled output"
    xdotool mousemove 1000 600
done
note "each primary tag steps aside for the pointer in its corner of the scaled output"
within 10 all_placed || fail "back from stepping aside: $(wrong_places | xargs -0)"

layout "scaled output right of a taller one" "output HEADLESS-1 position 0 0 scale 1" \
    "output HEADLESS-2 position 1366 0 scale 2"
layout "uncovered origin" "output HEADLESS-1 position 1280 0 scale 1" "output HEADLESS-2 position 0 200 scale 1"
layout "the second output unplugged" "output HEADLESS-2 disable"
layout "plugged in again" "output HEADLESS-2 enable"
note "two outputs under sway: every tag at its output's corner through each layout"
