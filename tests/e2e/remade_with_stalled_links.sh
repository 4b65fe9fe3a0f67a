#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The watched directory removed and made again 12 times, each time with 8
# marker links into a share that stops answering: the tag follows each new
# directory, and what the stalled lookups hold (threads and descriptors of
# the instance and its helper) stays bounded, however often that happens.
#   remade_with_stalled_links.sh ZEMLOK STALLFS
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/lib/stall.sh
source "$(dirname "$0")/lib/stall.sh"

links() { for i in 1 2 3 4 5 6 7 8; do ln -s "$MNT/file" "$WORK/s$i.Yel"; done; }
links
start_tag 04
wait_for 8 "the tag is yellow for the links" corner_is "$TAG_PID" FFFF00
stall
wait_for 5 "the links' target is asked about and does not answer" stalled /file

# remake N: the directory again, with the links and a marker that tells it apart.
remake() {
    rm -rf "$WORK"
    mkdir "$WORK"
    links
    if (($1 % 2)); then
        touch "$WORK/m.Red"
        wait_for 8 "re-make $1: the tag follows the new directory" corner_is "$TAG_PID" "$RED"
    else
        touch "$WORK/m.Flr"
        wait_for 8 "re-make $1: the tag follows the new directory" corner_is "$TAG_PID" "$MAGENTA"
    fi
    # A few polls, each asking about the links again.
    sleep 2
}
remake 1
read -r threads fds < <(threads_and_fds "$TAG_PID")
note "after 1 re-make: $threads threads, $fds descriptors"
for n in $(seq 2 12); do remake "$n"; done
read -r threads12 fds12 < <(threads_and_fds "$TAG_PID")
note "after 12 re-makes: $threads12 threads, $fds12 descriptors"
((threads12 <= threads + 2)) || fail "threads grew from $threads to $threads12"
((fds12 <= fds + 2)) || fail "descriptors grew from $fds to $fds12"

touch "$WORK/ZemLok.Eop"
wait_for 4 "ZemLok.Eop ends the tag" ended "$TAG_PID"
reaped_within 1 "$TAG_PID"
