#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A marker that is a symlink into a file system that stops answering: the tag
# keeps that link's last answer, goes on following the other markers, and
# still ends on its close signal, and is reaped at once. The file system is
# the test's own FUSE daemon, whose lookups stall while a flag file exists.
#   stalled_link_target.sh ZEMLOK STALLFS
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/lib/stall.sh
source "$(dirname "$0")/lib/stall.sh"

ln -s "$MNT/file" "$WORK/x.Red"
start_tag 04
wait_for 6 "the tag is red for the link to a file" corner_is "$TAG_PID" "$RED"

stall
wait_for 4 "zemlok asks about the link's target and waits for an answer" stalled /file
note "the link's target no longer answers"

touch "$WORK/b.Flr"
wait_for 4 "the tag follows a new marker during the stall" corner_is "$TAG_PID" "$MAGENTA"
rm "$WORK/b.Flr"
wait_for 4 "the stalled link keeps its last answer" corner_is "$TAG_PID" "$RED"
note "still following markers"

touch "$WORK/ZemLok.Eop"
# The call stuck in the share is not the instance's: it is gone at once.
wait_for 4 "ZemLok.Eop ends the tag during the stall" ended "$TAG_PID"
stall_held "the tag did"
! tag_window "$TAG_PID" >/dev/null || fail "the tag window is still there"
reaped_within 1 "$TAG_PID"
note "closed and reaped while the call was outstanding"
