#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Four corner tags in one directory each take their own corner and picture,
# and "ZemLok.Eop" ends all of them at their next watcher tick. A switch-mode
# instance in the same directory heeds only its own signal and keeps running.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

declare -A pid_of
start_corner_tags pid_of
# No companion executables here: with no marker it stays, hidden, polling.
start_tag SW3
bystander=$TAG_PID

in_corners 6 pid_of
for arg in 01 02 03 04; do
    [[ $(tag_pixel "${pid_of[$arg]}" fill_point) == "$SILVER" ]] || fail "tag $arg: outer triangle is not silver"
    [[ $(tag_pixel "${pid_of[$arg]}" navy_point) == "$NAVY" ]] || fail "tag $arg: not the picture of its corner"
done
note "four tags in their corners"

all_ended() {
    local arg
    for arg in 01 02 03 04; do
        ended "${pid_of[$arg]}" || return 1
    done
}
touch "$WORK/ZemLok.Eop"
# The watcher ticks once a second, so one tick and a margin reaches every tag.
wait_for 3 "all four tags end on ZemLok.Eop" all_ended
for arg in 01 02 03 04; do
    expect_clean_exit "${pid_of[$arg]}"
done
note "all four ended"

holds 1.5 "the SW3 instance ignores ZemLok.Eop" alive "$bystander"
[[ -e $WORK/ZemLok.Eop ]] || fail "ZemLok.Eop was deleted; only the outside party may remove it"
