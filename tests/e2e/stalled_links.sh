#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# 1, 8 and 50 marker links into a share that stops answering, with a corner
# tag and a switch chain in the directory: the stalled links keep their last
# answer, and every link that answers is still followed: a new link to a
# local directory counts for nothing, new markers show, the chain hands over
# (its companions are links too), and both end on their close signals at
# once.
#   stalled_links.sh ZEMLOK STALLFS
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/lib/stall.sh
source "$(dirname "$0")/lib/stall.sh"

readonly YELLOW=FFFF00
mkdir "$SCRATCH/adir"

# chain_is ID ARG: the chain in directory ID is one instance, with ARG.
chain_is() {
    local lines
    mapfile -t lines < <(zemloks_at "$1" | grep -v " 04\$")
    ((${#lines[@]} == 1)) && [[ ${lines[0]} == *" $2" ]]
}

for n in 1 8 50; do
    d=$SCRATCH/links-$n
    mkdir "$d"
    chain_links "$d"
    for i in $(seq "$n"); do ln -s "$MNT/file" "$d/s$i.Yel"; done
    id=$(dir_id "$d")
    start_as "" "$d" 04
    tag=$TAG_PID
    start_as "" "$d" SW2
    wait_for 8 "$n links: the tag is yellow for links to a file" corner_is "$tag" "$YELLOW"
    wait_for 4 "$n links: the chain waits as SW2" chain_is "$id" SW2

    stall
    wait_for 5 "$n links: their target is asked about and does not answer" stalled /file
    ln -s "$SCRATCH/adir" "$d/d.Flr"
    holds 2 "$n links: a link to a local directory is no marker" corner_is "$tag" "$YELLOW"
    touch "$d/f.Red"
    wait_for 4 "$n links: the tag follows a new marker" corner_is "$tag" "$RED"
    wait_for 8 "$n links: the chain hands over to SW3" chain_is "$id" SW3
    rm "$d/f.Red"
    wait_for 4 "$n links: the stalled links keep their answer" corner_is "$tag" "$YELLOW"
    wait_for 8 "$n links: the chain hands back to SW2" chain_is "$id" SW2

    touch "$d/ZemLok.Eop" "$d/DerIr2.Eop"
    wait_for 4 "$n links: ZemLok.Eop ends the tag" ended "$tag"
    reaped_within 1 "$tag"
    # The chain's instance is not our child: it goes, it cannot be waited for.
    wait_for 4 "$n links: DerIr2.Eop ends the chain" none_at "$id"
    stall_held "the instances did"
    no_zombies
    unstall
    note "$n stalled links: tag and chain followed the rest and ended at once"
done
