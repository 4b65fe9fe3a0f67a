#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A file system mounted on the tag's directory after the start is followed:
# its markers show and its ZemLok.Eop ends the tag; once it is unmounted, the
# directory it covered is followed again. A file system of another owner
# mounted there leaves the tag unable to see until it goes, a tag whose
# directory was renamed away and made again follows the new one, and a tag
# in a directory on our FUSE file system (read by full passes, not watched)
# follows a mount on its path both ways too. Run in a mount namespace of its own, so no mount outlives the test.
#   mounted_late.sh ZEMLOK [STALLFS]
set -euo pipefail
# shellcheck source=tests/e2e/lib/own_mount_ns.sh
source "$(dirname "$0")/lib/own_mount_ns.sh"
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

YELLOW=FFFF00
d=$SCRATCH/status
mkdir "$d"
touch "$d/x.Yel"
start_as "" "$d" 04
tag=$TAG_PID
# A second tag, whose directory is renamed away and made again by its owner.
moved=$SCRATCH/moved
mkdir "$moved"
touch "$moved/x.Yel"
start_as "" "$moved" 01
renamed=$TAG_PID
wait_for 8 "the tag is yellow" corner_is "$tag" "$YELLOW"
wait_for 8 "the second tag is yellow" corner_is "$renamed" "$YELLOW"
mv "$moved" "$moved.old"
mkdir "$moved"
touch "$moved/y.Flr"
wait_for 5 "renamed away and made again: the directory at the path is followed" corner_is "$renamed" "$MAGENTA"

# mount_on DIR ARGS...: mounts there, remembered for the clean-up.
mount_on() {
    local dir=$1
    shift
    mount "$@" "$dir" || skip "mount $* $dir failed"
    MOUNTS+=("$dir")
}

# A share of the same owner (root, as the directory) on the path.
mount_on "$d" -t tmpfs -o mode=755 tmpfs
touch "$d/y.Red"
wait_for 5 "a marker on the mounted file system shows" corner_is "$tag" "$RED"
note "mounted on the path: its alert shows"
umount -l "$d"
wait_for 5 "unmounted, the covered directory is followed again" corner_is "$tag" "$YELLOW"
note "unmounted: the covered warning shows again"

# A FUSE share, read by full passes rather than watched, on the path and off it.
if command -v bindfs >/dev/null && [[ -c /dev/fuse ]]; then
    fuse=$SCRATCH/fuse-under
    mkdir "$fuse"
    touch "$fuse/w.Red"
    bindfs -o auto_unmount,nonempty "$fuse" "$d" 2>"$SCRATCH/bindfs.log" || fail "bindfs cannot mount: $(cat "$SCRATCH/bindfs.log")"
    MOUNTS+=("$d")
    wait_for 5 "a marker on a FUSE share mounted on the path shows" corner_is "$tag" "$RED"
    umount -l "$d"
    wait_for 5 "the FUSE share unmounted, the covered directory is followed again" corner_is "$tag" "$YELLOW"
    note "a FUSE share on the path and off it again: followed both ways"
fi

# A directory on our FUSE file system, read by full passes: a file system
# mounted on its path is followed there and back, up to its close signal.
if [[ -n ${2:-} && -c /dev/fuse ]]; then
    back=$SCRATCH/fuse-back remote=$SCRATCH/fuse-mnt
    mkdir "$back" "$remote"
    touch "$back/x.Yel"
    # Its stall flag is never set: this share always answers.
    "$2" "$SCRATCH/never-stall" "$back" "$remote" -f -o auto_unmount 2>"$SCRATCH/stallfs.log" &
    STARTED+=($!)
    MOUNTS+=("$remote")
    wait_for 5 "the FUSE file system is mounted" mountpoint -q "$remote"
    start_as "" "$remote/dir" 02
    on_fuse=$TAG_PID
    wait_for 8 "the tag on the FUSE share is yellow" corner_is "$on_fuse" "$YELLOW"
    mount_on "$remote/dir" -t tmpfs -o mode=755 tmpfs
    touch "$remote/dir/y.Red"
    wait_for 5 "a marker on the file system mounted over the FUSE share shows" corner_is "$on_fuse" "$RED"
    umount -l "$remote/dir"
    wait_for 5 "unmounted, the FUSE share is followed again" corner_is "$on_fuse" "$YELLOW"
    mount_on "$remote/dir" -t tmpfs -o mode=755 tmpfs
    touch "$remote/dir/ZemLok.Eop"
    wait_for 5 "ZemLok.Eop on the file system mounted over the FUSE share ends the tag" ended "$on_fuse"
    expect_clean_exit "$on_fuse"
    umount -l "$remote/dir"
    note "a file system mounted over a FUSE share: followed both ways"
fi

# Another owner's directory bound onto the path: never its level, but not
# seen, until it goes.
foreign=$SCRATCH/foreign
mkdir "$foreign"
touch "$foreign/z.Flr"
chown 65534:65534 "$foreign"
mount_on "$d" --bind "$foreign"
wait_for 5 "another owner's file system on the path: not seen" corner_unseen "$tag"
holds 2 "another owner's file system is never followed" corner_unseen "$tag"
umount -l "$d"
wait_for 5 "another owner's file system gone: the warning again" corner_is "$tag" "$YELLOW"
note "another owner's mount: not seen while it lasted"

# The directory renamed away is followed no more.
touch "$moved.old/z.Red"
rm "$moved/y.Flr"
wait_for 5 "the directory made again at the path, empty now, shows silver" corner_is "$renamed" "$SILVER"
holds 1 "the directory renamed away is followed no more" corner_is "$renamed" "$SILVER"

# A share bound on the path at last: its close signal ends the tag.
share=$SCRATCH/share
mkdir "$share"
mount_on "$d" --bind "$share"
touch "$d/y.Red"
wait_for 5 "the bound share's alert shows" corner_is "$tag" "$RED"
touch "$d/ZemLok.Eop"
wait_for 5 "ZemLok.Eop on the share ends the tag" ended "$tag"
expect_clean_exit "$tag"
note "ZemLok.Eop on the share ended the tag"
