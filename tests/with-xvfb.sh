#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command on a private virtual screen of its own:
#   with-xvfb.sh WIDTHxHEIGHT command [args...]
# Xvfb picks a free display number itself (-displayfd), so parallel tests never
# collide; -noreset keeps it from turning clients away while it resets after
# its last client has left.
set -euo pipefail
size=$1
shift
tmp=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 "${size}x24" -dpi 96 -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/log" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 200); do
  [[ -s $tmp/display ]] && break
  kill -0 "$server" 2>/dev/null || { echo "with-xvfb: Xvfb did not start:" >&2; cat "$tmp/log" >&2; exit 1; }
  sleep 0.05
done
[[ -s $tmp/display ]] || { echo "with-xvfb: Xvfb gave no display number" >&2; exit 1; }
DISPLAY=:$(head -n1 "$tmp/display")
export DISPLAY
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
export XDG_RUNTIME_DIR=$tmp
chmod 700 "$tmp"
# No session bus: a Qt program that finds no DBUS_SESSION_BUS_ADDRESS has
# libdbus autolaunch a bus for the display (dbus-launch --autolaunch), which
# outlives the test, run after run. An address where nothing listens makes
# every bus call fail at once instead; a test that needs a bus starts its own.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/no-session-bus
"$@"
