#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tags started in a directory on a share that already does not answer: the
# splash gives way to the look of a tag that cannot see, whose tooltip says
# that the directory is not answering; the menu opens and closes, and "Close
# this Tag" ends one at once. Once the share answers, the other follows the
# directory: its tooltip loses that line, a marker shows, and its close
# signal ends it.
#   stalled_at_start.sh ZEMLOK STALLFS
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/lib/stall.sh
source "$(dirname "$0")/lib/stall.sh"
# shellcheck source=tests/e2e/lib/atspi.sh
source "$(dirname "$0")/lib/atspi.sh"
atspi_start ""
trap 'status=$?; atspi_stop; release; (exit $status); cleanup' EXIT

# The shell enters the directory while the share answers, and starts the tag
# only once the share has stalled. The stall waits until both shells are in:
# one still on its way there would stall in the walk, and no tag would start.
GATE=$SCRATCH/gate
touch "$GATE"
start_in() { # start_in ARG
    (cd "$MNT/dir" && touch "$SCRATCH/in-$1" && while [[ -e $GATE ]]; do sleep 0.05; done && exec "$ZEMLOK" "$1") \
        >>"$SCRATCH/zemlok-$1.log" 2>&1 &
    TAG_PID=$!
    STARTED+=("$TAG_PID")
}
both_in() { [[ -e $SCRATCH/in-03 && -e $SCRATCH/in-04 ]]; }
start_in 03
closed=$TAG_PID
start_in 04
wait_for 5 "both shells are in the directory" both_in
stall
rm "$GATE"
wait_for 5 "the tag waits for the share" stalled /dir
wait_for 8 "the splash gives way to a tag that cannot see" corner_unseen "$TAG_PID"
wait_for 8 "the second tag cannot see either" corner_unseen "$closed"
note "splash, then not seen, while the share does not answer"

open_menu "$TAG_PID"
xdotool key Escape
wait_for 3 "the menu closes" no_menu "$TAG_PID"
note "menu opens and closes"

wait_for 5 "the tooltip says that the directory is not answering" tooltip_says "$TAG_PID" "$MNT/dir is not answering (since "

closed_from_menu "$closed"
note "closed from the menu and reaped during the stall"

unstall
wait_for 5 "once the share answers, the tag shows silver" corner_is "$TAG_PID" "$SILVER"
tooltip_says "$TAG_PID" "No markers in $MNT/dir" || fail "the tooltip still says: $(tag_tooltip "$TAG_PID")"
note "the tooltip said so, and no longer does"
touch "$BACK/a.Red"
wait_for 6 "a marker on the share shows once it answers" corner_is "$TAG_PID" "$RED"
touch "$BACK/ZemLok.Eop"
wait_for 6 "ZemLok.Eop on the share ends the tag" ended "$TAG_PID"
expect_clean_exit "$TAG_PID"
note "following the share once it answers"
