#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# With a marker link into a share that stops answering, an instance that ends
# is gone at once, however it ends: a hand-over, ZemLok.Eop, "Close this
# Tag", or its X server lost. The test's own `wait` for it returns within a
# second, while the share still does not answer.
#   reaped_while_stalled.sh ZEMLOK STALLFS
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/lib/stall.sh
source "$(dirname "$0")/lib/stall.sh"

chain_links "$WORK"
ln -s "$MNT/file" "$WORK/x.Yel"

# A second X server of our own, to be lost.
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset 3>"$SCRATCH/display2" 2>"$SCRATCH/xvfb2.log" &
xvfb2=$!
STARTED+=("$xvfb2")
wait_for 5 "a second X server" test -s "$SCRATCH/display2"
(cd "$WORK" && DISPLAY=:$(head -n1 "$SCRATCH/display2") exec "$ZEMLOK" 01) >>"$SCRATCH/zemlok-lost.log" 2>&1 &
lost=$!
STARTED+=("$lost")

start_tag SW2
sw=$TAG_PID
start_tag 02
by_menu=$TAG_PID
start_tag 04
by_signal=$TAG_PID
wait_for 8 "the tag is yellow for the link" corner_is "$by_signal" FFFF00
wait_for 8 "the other tag is yellow for the link" corner_is "$by_menu" FFFF00
holds 1 "SW2 waits while the level is its own" alive "$sw"

stall
wait_for 5 "the link's target is asked about and does not answer" stalled /file

touch "$WORK/f.Red"
wait_for 6 "SW2 hands over" ended "$sw"
reaped_within 1 "$sw"
note "hand-over: reaped at once"

close_from_menu "$by_menu"
wait_for 3 "'Close this Tag' ends the tag" ended "$by_menu"
reaped_within 1 "$by_menu"
note "menu: reaped at once"

kill "$xvfb2"
wait "$xvfb2" 2>/dev/null || true
wait_for 4 "the tag whose X server is gone ends" ended "$lost"
reaped_within 1 "$lost" any
note "X server lost: reaped at once"

touch "$WORK/ZemLok.Eop"
wait_for 4 "ZemLok.Eop ends the tag" ended "$by_signal"
reaped_within 1 "$by_signal"
note "ZemLok.Eop: reaped at once"

stall_held "the instances did"
