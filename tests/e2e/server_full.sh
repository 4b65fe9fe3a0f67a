#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# An X server that takes no more clients once the tag holds its own
# connection: the tag's second connection, on which it hears the server's
# layout notices, is refused. The tag says so on stderr, stands in its
# corner red all the same, and follows a change of resolution as the
# toolkit tells it.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

# The filler holds connections until the server turns one away, lets one
# go (the tag's), writes how many it holds to $SCRATCH/held, and holds the
# rest until it is ended.
display=${DISPLAY#*:}
socket=/tmp/.X11-unix/X${display%%.*}
/usr/bin/python3 - "$socket" "$SCRATCH/held" >"$SCRATCH/filler.log" 2>&1 <<'PY' &
import signal, socket, struct, sys, time
path, report = sys.argv[1], sys.argv[2]
held = []
while True:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    # Connection setup, little-endian, protocol 11.0, no authorisation.
    s.sendall(b"l\0" + struct.pack("<HHHH", 11, 0, 0, 0) + b"\0\0")
    status = s.recv(1)
    if status != b"\x01":
        s.close()
        break
    held.append(s)
held.pop().close()
with open(report, "w") as f:
    print(len(held), file=f)
signal.sigwait({signal.SIGTERM})
PY
filler=$!
STARTED+=("$filler")
wait_for 30 "the filler holds every connection the server takes but one" test -s "$SCRATCH/held"
note "the server is full: $(cat "$SCRATCH/held") connections held, one free"

touch "$WORK/a.Red"
start_tag 04
refused() { grep -q 'cannot open a second connection to display' "$SCRATCH/zemlok-04.log"; }
wait_for 10 "the tag says its second connection was refused" refused
note "the tag: $(grep 'second connection' "$SCRATCH/zemlok-04.log")"
kill "$filler"
wait "$filler" 2>/dev/null || true

wait_for 6 "the red tag in the bottom-right corner" has_geometry "$TAG_PID" "$(tag_geometry 04 10)"
wait_for 3 "the corner is red" corner_is "$TAG_PID" "$RED"
xrandr --newmode 1024x600 0 1024 0 0 0 600 0 0 0
xrandr --addmode screen 1024x600
xrandr --output screen --mode 1024x600
wait_for 5 "at 1024x600 the tag stands in its new corner" has_geometry "$TAG_PID" "871 498 153 102"
wait_for 3 "at 1024x600 the corner is red" corner_is "$TAG_PID" "$RED"
note "without its own connection the tag followed a change of resolution"
