#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The watched directory itself on a share that stops answering: the tag keeps
# the level it last read for three seconds, then shows that it cannot see;
# its menu opens and closes, it steps aside and comes back, its tooltip says
# that the directory is not answering and what it last read, and "Close this
# Tag" ends it at once. Once the share answers again, it follows the
# directory again, up to its close signal.
#   stalled_directory.sh ZEMLOK STALLFS
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/lib/stall.sh
source "$(dirname "$0")/lib/stall.sh"
# shellcheck source=tests/e2e/lib/atspi.sh
source "$(dirname "$0")/lib/atspi.sh"
atspi_start ""
trap 'status=$?; atspi_stop; release; (exit $status); cleanup' EXIT

touch "$BACK/a.Red"
start_in() { # start_in ARG: a tag working in the directory on the share
    (cd "$MNT/dir" && exec "$ZEMLOK" "$1") >>"$SCRATCH/zemlok-$1.log" 2>&1 &
    TAG_PID=$!
    STARTED+=("$TAG_PID")
}
start_in 03
other=$TAG_PID
start_in 04
wait_for 8 "the tag on the share is red" corner_is "$TAG_PID" "$RED"
wait_for 8 "the second tag on the share is red" corner_is "$other" "$RED"
wid=$(tag_window "$TAG_PID")

stall
wait_for 5 "the tag reads the directory and waits for the share" stalled /dir
stalled_at=$(now_ms)
note "the share no longer answers"
wait_for 6 "the tag shows that it cannot see" corner_unseen "$TAG_PID"
note "not seen after $(($(now_ms) - stalled_at)) ms of stall"

open_menu "$TAG_PID"
xdotool key Escape
wait_for 3 "the menu closes" no_menu "$TAG_PID"
note "menu opens and closes"

xdotool mousemove $((SCREEN_W - 1)) $((SCREEN_H - 1))
wait_for 2 "the tag steps aside" is_unmapped "$wid"
xdotool mousemove $((SCREEN_W / 2)) $((SCREEN_H / 2))
wait_for 5 "the tag comes back after the dodge" is_mapped "$wid"
wait_for 3 "the tag still shows that it cannot see" corner_unseen "$TAG_PID"
note "dodge steps aside and back"

wait_for 5 "the tooltip says that the directory is not answering" tooltip_says "$TAG_PID" "$MNT/dir is not answering (since "
tooltip_says "$TAG_PID" "As last read: 1 marker in $MNT/dir:" || fail "the tooltip lost what it last read: $(tag_tooltip "$TAG_PID")"
note "tooltip says so"

closed_from_menu "$TAG_PID"
note "closed from the menu and reaped during the stall"

unstall
unstalled_at=$(now_ms)
wait_for 6 "the other tag shows red again once the share answers" corner_is "$other" "$RED"
note "back to the truth $(($(now_ms) - unstalled_at)) ms after the share answered"
rm "$BACK/a.Red"
wait_for 6 "the other tag follows the directory once it answers" corner_is "$other" "$SILVER"
touch "$BACK/ZemLok.Eop"
wait_for 6 "ZemLok.Eop on the share ends the other tag" ended "$other"
expect_clean_exit "$other"
note "following the share again"
