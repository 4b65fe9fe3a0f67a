#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# On a file system with no space and no inodes left, a hand-over still takes
# place: the signal files that cannot be written are passed over, the
# companion starts and stays, and the chain goes on following the markers.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

full=$SCRATCH/full
mkdir "$full"
mount -t tmpfs -o size=64k,nr_inodes=32,mode=755 zemlok-full "$full" 2>/dev/null || skip "cannot mount a tmpfs here"
MOUNTS+=("$full")
chain_links "$full"
touch "$full/x.Red" "$full/y.Flr"
# Every block, then every inode.
dd if=/dev/zero of="$full/filler" bs=4k 2>/dev/null || true
for i in $(seq 64); do touch "$full/f$i" 2>/dev/null || break; done
! touch "$full/DerIr9.Eop" 2>/dev/null || fail "the tmpfs is not full"

start_as "" "$full" SW1
settles "$(dir_id "$full")" SW4 12 || problems+=("want one SW4 companion, got: $(zemloks_at "$(dir_id "$full")")")
rm "$full/y.Flr"
settles "$(dir_id "$full")" SW3 12 || problems+=("after the failure went: want one SW3 companion, got: $(zemloks_at "$(dir_id "$full")")")
no_zombies
no_strays
problems_fail
note "the chain works on a full file system"
