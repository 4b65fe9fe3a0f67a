#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A marker that is a symlink into a file system that stops answering: the tag
# keeps that link's last answer, goes on following the other markers, and
# still ends on its close signal. The file system is the test's own FUSE
# daemon, whose lookups stall while a flag file exists.
#   stalled_link_target.sh ZEMLOK STALLFS
set -euo pipefail
if [[ ! -c /dev/fuse || ! -r /dev/fuse || ! -w /dev/fuse ]]; then
    echo "SKIP: no usable /dev/fuse"
    exit 77
fi
command -v fusermount3 >/dev/null || { echo "SKIP: fusermount3 is missing"; exit 77; }
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
STALLFS=${2:?usage: $0 ZEMLOK STALLFS}

MNT=$SCRATCH/remote
FLAG=$SCRATCH/stall-now
mkdir "$MNT"
# auto_unmount: a daemon killed with the test (a timeout) takes its mount along.
"$STALLFS" "$FLAG" "$MNT" -f -o auto_unmount 2>"$SCRATCH/stallfs.log" &
fs_pid=$!
# Let every stalled call go, then unmount, before the usual clean-up removes $SCRATCH.
release() {
    rm -f "$FLAG"
    fusermount3 -u "$MNT" 2>/dev/null || fusermount3 -uz "$MNT" 2>/dev/null || true
    kill "$fs_pid" 2>/dev/null || true
    wait "$fs_pid" 2>/dev/null || true
}
trap 'status=$?; release; (exit $status); cleanup' EXIT
wait_for 5 "the FUSE file system is mounted" mountpoint -q "$MNT"

ln -s "$MNT/file" "$WORK/x.Red"
# In a sanitizer build the leak check at exit first stops every thread, and a
# thread inside a FUSE call the daemon has taken up never stops: the check
# would hold the exit until the stall ends. Leaks are checked in every other test.
[[ -z ${ASAN_OPTIONS:-} ]] || export ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0
start_tag 04
wait_for 6 "the tag is red for the link to a file" corner_is "$TAG_PID" "$RED"

touch "$FLAG"
stalled() { grep -q '^stalling /file' "$SCRATCH/stallfs.log"; }
wait_for 4 "zemlok asks about the link's target and waits for an answer" stalled
note "the link's target no longer answers"

touch "$WORK/b.Flr"
wait_for 4 "the tag follows a new marker during the stall" corner_is "$TAG_PID" "$MAGENTA"
rm "$WORK/b.Flr"
wait_for 4 "the stalled link keeps its last answer" corner_is "$TAG_PID" "$RED"
note "still following markers"

touch "$WORK/ZemLok.Eop"
# A thread inside a FUSE call that the daemon has taken up cannot be killed
# until it answers: the program has ended (its main thread is gone, its
# window closed), and the process is reaped once the call returns.
wait_for 4 "ZemLok.Eop ends the tag during the stall" ended "$TAG_PID"
[[ -e $FLAG ]] || fail "the stall ended before the tag did"
! tag_window "$TAG_PID" >/dev/null || fail "the tag window is still there"
note "closed while the call was outstanding"
rm "$FLAG"
expect_clean_exit "$TAG_PID"
