#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A marker with a deadline ("every=2s grace=1s") that nobody writes again
# turns the corner to warning two seconds after it was written, to alert a
# second later, and back to green (hidden, as the menu shows green by
# default) when it is written again, whose age then starts afresh: on a
# tmpfs, where inotify tells of the writes, and on a FUSE mount (bindfs)
# written underneath, where the tag reads the directory every second. The
# pixel probe times each turn from the deadline to the corner's colour.
# The tmpfs round is run once more where a system-call filter denies the
# boot-clock timer (timerfd): the event loop's own timer must turn it then.
#   deadline_turns_the_corner.sh ZEMLOK PIXEL_PROBE WITHOUT_TIMERFD
set -euo pipefail
# shellcheck source=tests/e2e/lib/own_mount_ns.sh
source "$(dirname "$0")/lib/own_mount_ns.sh"
PROBE=${2:?usage: $0 ZEMLOK PIXEL_PROBE WITHOUT_TIMERFD}
WITHOUT_TIMERFD=${3:?usage: $0 ZEMLOK PIXEL_PROBE WITHOUT_TIMERFD}
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

readonly YELLOW=FFFF00

# How late a turn may come after its deadline, on a loaded machine: where
# inotify tells of the write, the tag's own lag alone; on FUSE, the age
# starts when the once-a-second read sees the new version through the
# kernel's one-second attribute cache, up to two seconds after the write.
late_limit_ms=$((1000 * TIME_SCALE))

# stage_and_place DIR: the deadline marker appears whole in DIR (written
# elsewhere, renamed into place), as zemlok-mark writes it; prints its
# modification time in ms, where its age starts. Not the time after the
# rename: on a loaded machine that comes tens of ms later, and a turn on
# time would look early.
stage_and_place() {
    printf 'every=2s\ngrace=1s\n' >"$SCRATCH/staged"
    mv -T "$SCRATCH/staged" "$1/job.Grn"
    date -r "$1/job.Grn" +%s%3N
}

# turns WHERE COLOUR DEADLINE_MS: the corner turns COLOUR no earlier than
# DEADLINE_MS, and no later than late_limit_ms after it; notes the delay.
# Both ends on the wall clock: the deadline from the marker's own time, the
# turn as the probe saw it (polling every millisecond), not as a shell that
# started the probe some time before would reckon it.
turns() {
    local where=$1 colour=$2 deadline=$3 seen delay
    seen=$("$PROBE" wait "$X" "$Y" "$colour" --wall --timeout-ms $((deadline - $(now_ms) + late_limit_ms + 1000)) \
        2>"$SCRATCH/probe.err") || fail "$where: the corner did not turn $colour: $(cat "$SCRATCH/probe.err")"
    delay=$((${seen%%.*} - deadline))
    # The file's time is taken from the kernel's coarse clock, up to a few
    # milliseconds behind the real time.
    ((delay >= -10)) || fail "$where: the corner turned $colour ${delay#-} ms before its deadline"
    ((delay <= late_limit_ms)) || fail "$where: the corner turned $colour $delay ms after its deadline"
    note "$where: $colour $delay ms after the deadline"
}

# deadline_round WHERE DIR: the whole course, markers written in DIR.
deadline_round() {
    local where=$1 dir=$2 written
    start_tag 02
    wait_for 6 "$where: the tag in the top-right corner" has_geometry "$TAG_PID" "$(tag_geometry 02 10)"
    wait_for 4 "$where: the tag shows silver" corner_is "$TAG_PID" "$SILVER"
    local wx wy ww wh px py
    read -r wx wy ww wh < <(window_geometry "$(tag_window "$TAG_PID")")
    read -r px py < <(fill_point 02 "$ww" "$wh")
    X=$((wx + px)) Y=$((wy + py))

    written=$(stage_and_place "$dir")
    wait_for 2 "$where: the fresh marker hides the tag (green)" tag_shows "$TAG_PID" hidden
    turns "$where" "$YELLOW" $((written + 2000))
    turns "$where" "$RED" $((written + 3000))

    written=$(stage_and_place "$dir")
    wait_for 2 "$where: written again, the tag is green (hidden) at once" tag_shows "$TAG_PID" hidden
    # Its age starts afresh: not late before its new deadline.
    holds 1.2 "$where: the rewritten marker stays green" tag_shows "$TAG_PID" hidden
    turns "$where" "$YELLOW" $((written + 2000))

    rm "$dir/job.Grn"
    touch "$dir/ZemLok.Eop"
    wait_for 4 "$where: ZemLok.Eop ends the tag" ended "$TAG_PID"
    expect_clean_exit "$TAG_PID"
    rm "$dir/ZemLok.Eop"
}

mount -t tmpfs -o size=1m,mode=755 zemlok-deadline "$WORK" || skip "cannot mount a tmpfs here"
MOUNTS+=("$WORK")
deadline_round tmpfs "$WORK"
LAUNCHER=("$WITHOUT_TIMERFD")
deadline_round "tmpfs without timerfd" "$WORK"
LAUNCHER=()
umount "$WORK"
MOUNTS=()

if [[ ! -c /dev/fuse || ! -r /dev/fuse || ! -w /dev/fuse ]] || ! command -v bindfs >/dev/null; then
    note "SKIP of the FUSE round: no usable /dev/fuse or no bindfs"
    exit 0
fi
UNDER=$SCRATCH/under
mkdir "$UNDER"
bindfs -o auto_unmount "$UNDER" "$WORK" 2>"$SCRATCH/bindfs.log" || fail "bindfs cannot mount: $(cat "$SCRATCH/bindfs.log")"
trap 'status=$?; fusermount3 -uz "$WORK" 2>/dev/null; (exit $status); cleanup' EXIT
[[ $(stat -f -c %T "$WORK") == fuse* ]] || fail "$WORK is no FUSE mount"
late_limit_ms=$((2500 * TIME_SCALE))
deadline_round FUSE "$UNDER"
