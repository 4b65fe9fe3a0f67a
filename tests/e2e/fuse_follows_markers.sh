#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A tag in a FUSE mount (bindfs) of a directory whose markers change in the
# directory underneath, where no inotify event on the mount reports them: the
# tag follows by reading the directory at every poll, and ends on a close
# signal written underneath.
set -euo pipefail
if [[ ! -c /dev/fuse || ! -r /dev/fuse || ! -w /dev/fuse ]]; then
    echo "SKIP: no usable /dev/fuse"
    exit 77
fi
command -v bindfs >/dev/null || { echo "SKIP: bindfs is missing"; exit 77; }
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

UNDER=$SCRATCH/under
mkdir "$UNDER"
# auto_unmount: a daemon killed with the test (a timeout) takes its mount along.
bindfs -o auto_unmount "$UNDER" "$WORK" 2>"$SCRATCH/bindfs.log" || fail "bindfs cannot mount: $(cat "$SCRATCH/bindfs.log")"
# Detached before the usual clean-up ends the tags and removes $SCRATCH.
trap 'status=$?; fusermount3 -uz "$WORK" 2>/dev/null; (exit $status); cleanup' EXIT
[[ $(stat -f -c %T "$WORK") == fuse* ]] || fail "$WORK is no FUSE mount"

start_tag 02
wait_for 6 "the tag in the top-right corner" has_geometry "$TAG_PID" "$(tag_geometry 02 10)"

follows "$UNDER" " underneath" \
    "touch a.Red|$RED" \
    "touch b.Flr|$MAGENTA" \
    "rm b.Flr|$RED" \
    "rm a.Red|$SILVER"

touch "$UNDER/ZemLok.Eop"
wait_for 4 "ZemLok.Eop written underneath ends the tag" ended "$TAG_PID"
expect_clean_exit "$TAG_PID"
