#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A tag working in a share (bindfs, a FUSE file system) that is unmounted
# lazily under it: it shows that it cannot see, and its tooltip says that the
# share was unmounted, rather than a calm "no markers" from the empty mount
# point below; mounted again, it shows the share's level. Run as the
# directory's owner, in a mount namespace of its own.
set -euo pipefail
# shellcheck source=tests/e2e/lib/own_mount_ns.sh
source "$(dirname "$0")/lib/own_mount_ns.sh"
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/lib/atspi.sh
source "$(dirname "$0")/lib/atspi.sh"
command -v bindfs >/dev/null && [[ -c /dev/fuse ]] || skip "bindfs or /dev/fuse missing"
u=''  # test_user names it
test_user u u
private_copy
atspi_start "$u"
trap 'status=$?; atspi_stop; (exit $status); cleanup' EXIT

under=$SCRATCH/under mnt=$SCRATCH/mnt
mkdir "$under" "$mnt"
chown "$u:" "$under" "$mnt"
as_user "$u" touch "$under/a.Red"
share() {
    bindfs -o auto_unmount,allow_other "$under" "$mnt" 2>>"$SCRATCH/bindfs.log" ||
        skip "bindfs cannot mount: $(cat "$SCRATCH/bindfs.log")"
    MOUNTS+=("$mnt")
}
share
start_as "$u" "$mnt" 02
wait_for 8 "the tag on the share shows red" corner_is "$TAG_PID" "$RED"

fusermount3 -u -z "$mnt"
at=$(now_ms)
wait_for 4 "unmounted: not seen" corner_unseen "$TAG_PID"
note "unmounted: not seen after $(($(now_ms) - at)) ms"
wait_for 4 "the tooltip says so" tooltip_says "$TAG_PID" "The share on $mnt was unmounted at "
holds 2 "the empty mount point is not shown as a calm level" corner_unseen "$TAG_PID"

share
at=$(now_ms)
wait_for 4 "mounted again: red" corner_is "$TAG_PID" "$RED"
note "mounted again: red after $(($(now_ms) - at)) ms"
