#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# On a Wayland desktop the tag runs through XWayland: in a headless GNOME
# Wayland session (mutter, which starts XWayland) each corner tag stands in
# its corner, out of the window manager's hands and off its lists. Prints SKIP and exits 77 when mutter cannot run its session here.
#   xwayland_under_mutter.sh /path/to/zemlok
set -euo pipefail
MUTTER_MONITOR=1366x768
# shellcheck source=tests/e2e/lib/in_mutter.sh
source "$(dirname "$0")/lib/in_mutter.sh"
[[ -n ${WAYLAND_DISPLAY:-} ]] || { echo "FAIL: WAYLAND_DISPLAY is not set in the session" >&2; exit 1; }
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
trap 'status=$?; echo "$status" >"$verdict"; (exit "$status"); cleanup' EXIT
note "window manager: $(wmctrl -m | sed -n 's/^Name: //p'), Wayland display $WAYLAND_DISPLAY, X display $DISPLAY"

declare -A pid_of
start_corner_tags pid_of
in_corners 15 pid_of
for arg in 01 02 03 04; do
    unlisted "$(tag_window "${pid_of[$arg]}")" || fail "tag $arg is listed by the window manager"
done
note "four tags in their corners through XWayland, unlisted"
