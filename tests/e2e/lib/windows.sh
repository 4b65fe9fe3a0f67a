# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Finding a tag's window on the X screen and reading its geometry, on any
# screen size; sourced by x11.sh and by under_wm.sh.

# x_search ARGS...: xdotool search, which walks the whole window tree and
# dies of BadWindow when any window on the screen (another tag's splash or
# tooltip) goes away during the walk: a failed walk says nothing about the
# windows sought, so it is walked again. Prints the ids; fails when there
# are none.
x_search() {
    local out _
    for _ in 1 2 3 4 5 6; do
        out=$(xdotool search "$@" 2>&1) || true
        [[ $out == *"X Error"* ]] || break
    done
    grep -E '^[0-9]+$' <<<"$out"
}

# The id of the tag window of process PID, mapped or not; fails while there is none.
tag_window() {
    x_search --all --pid "$1" --name '^Zem-Lok\(s\)$' | head -n1 | grep .
}

# The id of the tag window of process PID while it is shown; fails while it
# steps aside, and while there is none.
shown_tag_window() {
    x_search --all --onlyvisible --pid "$1" --name '^Zem-Lok\(s\)$' | head -n1 | grep .
}

is_mapped() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }

is_unmapped() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsUnMapped'; }

# window_geometry WID -> "X Y W H" on the screen.
window_geometry() {
    xwininfo -id "$1" | awk '
        /Absolute upper-left X:/ { x = $4 }
        /Absolute upper-left Y:/ { y = $4 }
        /^ *Width:/ { w = $2 }
        /^ *Height:/ { h = $2 }
        END { print x, y, w, h }'
}
