#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# On a Wayland desktop the tag runs through XWayland: in a headless GNOME
# Wayland session (mutter, which starts XWayland) each corner tag stands in
# its corner, out of the window manager's hands and off its lists. Prints SKIP and exits 77 when mutter cannot run its session here.
#   xwayland_under_mutter.sh /path/to/zemlok
set -euo pipefail
readonly SKIP=77

if [[ -z ${ZEMLOK_IN_MUTTER:-} ]]; then
    for tool in mutter dbus-run-session Xwayland; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit $SKIP; }
    done
    session=$(mktemp -d)
    chmod 700 "$session"
    trap 'rm -rf "$session"' EXIT
    # mutter runs this script again as its session command, with WAYLAND_DISPLAY
    # and DISPLAY (its XWayland) set, and ends when it returns.
    status=0
    XDG_RUNTIME_DIR=$session ZEMLOK_IN_MUTTER=$session/verdict timeout 120 \
        dbus-run-session -- mutter --wayland --headless --virtual-monitor 1366x768 -- "$0" "$@" \
        >"$session/mutter.log" 2>&1 || status=$?
    if [[ ! -s $session/verdict ]]; then
        echo "SKIP: the headless mutter session did not run the test (status $status); mutter said:"
        grep -v '^$' "$session/mutter.log" | tail -n 15
        exit $SKIP
    fi
    grep -v -e '^libmutter-Message' -e 'WARNING' -e 'warning' -e '^ALSA' -e '^$' "$session/mutter.log" || true
    exit "$(cat "$session/verdict")"
fi

# Inside the session. XWayland may take a moment to answer.
verdict=$ZEMLOK_IN_MUTTER
echo 1 >"$verdict"
for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done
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
