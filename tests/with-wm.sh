#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command under a real window manager on the current X display, with
# four workspaces:
#   with-wm.sh WM command [args...]
# Started inside with-xvfb.sh. Returns once the manager has taken the screen
# (it names itself on the root window) and lists four workspaces.
set -euo pipefail
wm=$1
shift
[[ -n ${DISPLAY:-} ]] || { echo "with-wm: DISPLAY is not set" >&2; exit 1; }
command -v "$wm" >/dev/null || { echo "with-wm: $wm is not installed" >&2; exit 1; }

# The manager's settings and caches stay out of the caller's home.
home=$(mktemp -d)
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache XDG_DATA_HOME=$home/.local/share
"$wm" >"$home/wm.log" 2>&1 &
manager=$!
trap 'kill "$manager" 2>/dev/null; wait "$manager" 2>/dev/null; rm -rf "$home"' EXIT

for _ in $(seq 100); do
  wmctrl -m >/dev/null 2>&1 && break
  kill -0 "$manager" 2>/dev/null || { echo "with-wm: $wm ended at start:" >&2; cat "$home/wm.log" >&2; exit 1; }
  sleep 0.1
done
wmctrl -m >/dev/null 2>&1 || { echo "with-wm: $wm did not take the screen within 10 s" >&2; exit 1; }
for _ in $(seq 100); do
  (($(wmctrl -d | wc -l) == 4)) && break
  wmctrl -n 4
  sleep 0.1
done
(($(wmctrl -d | wc -l) == 4)) || { echo "with-wm: $wm keeps $(wmctrl -d | wc -l) workspaces, not 4" >&2; exit 1; }
"$@"
