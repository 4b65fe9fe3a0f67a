#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The watched directory is changed under a running chain. The path decides:
# removed, renamed away or replaced by a symlink, the instance follows the
# directory the path now leads to when that has the first one's owner (and
# the hand-over's own trust rules start its companion there), and acts on
# nothing while it leads to another owner's: a program placed there never
# runs. A path deeper than the system's path limit works like any other.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
((EUID == 0)) || skip "not root: cannot give a directory another owner"

# A chain in DIR settled on SW1 (green marker): started as SW3, handed over.
settled_chain() {
    mkdir -p "$1"
    chain_links "$1"
    touch "$1/x.Grn"
    start_as "" "$1" SW3
}

# The path over 4096 bytes: 20 levels of 250-byte names under $SCRATCH/deep.
seg=$(printf 'd%.0s' {1..250})
deep=$SCRATCH/deep
mkdir "$deep"
deep_id=$(cd "$deep" && for _ in {1..20}; do mkdir "$seg" && cd "$seg"; done && mkdir tag sw && chain_links sw &&
    touch tag/x.Red sw/x.Red && stat -c %d:%i sw)

declare -A id_of
for name in remade-same-owner remade-other-owner renamed-away symlink-replaced; do
    settled_chain "$SCRATCH/$name/status"
    id_of[$name]=$(dir_id "$SCRATCH/$name/status")
done
# Deep instances: started from inside through a relative walk.
deep_start() { # ARG LEAF
    local log=$SCRATCH/zemlok-deep-$1.log
    (cd "$deep" && for _ in {1..20}; do cd "$seg"; done && cd "$2" && exec "$ZEMLOK" "$1") >>"$log" 2>&1 &
    TAG_PID=$!
    STARTED+=("$TAG_PID")
}
deep_start 04 tag
deep_tag=$TAG_PID
deep_start SW1 sw

for name in "${!id_of[@]}"; do
    wait_for 12 "$name: the chain settles on SW1" only_one "${id_of[$name]}" SW1
done
note "four chains settled on SW1"

# Removed and made again by the same owner: adopted, the alert is followed there.
d=$SCRATCH/remade-same-owner/status
rm -rf "$d" && mkdir "$d" && chain_links "$d" && touch "$d/x.Red"
# Removed and made again by another owner, with a trusted program and a marker.
# Made aside and moved in whole: a directory of ours that showed at the path
# for a moment before its chown would rightly be adopted.
d=$SCRATCH/remade-other-owner/status
n=$SCRATCH/remade-other-owner/new
mkdir "$n" && recorder "$n/DerIr3.Exe" "$SCRATCH/runs-other" && touch "$n/x.Red" && chown 65534:65534 "$n" &&
    rm -rf "$d" && mv "$n" "$d"
# Renamed away; the owner's new directory at the path has a program and a marker.
d=$SCRATCH/renamed-away/status
mv "$d" "$d.old" && mkdir "$d" && recorder "$d/DerIr3.Exe" "$SCRATCH/runs-renamed" && touch "$d/x.Red"
# Replaced by a symlink to a directory with a program and a marker.
d=$SCRATCH/symlink-replaced/status
mkdir "$SCRATCH/elsewhere" && recorder "$SCRATCH/elsewhere/DerIr3.Exe" "$SCRATCH/runs-symlink" && touch "$SCRATCH/elsewhere/x.Red"
mv "$d" "$d.old" && ln -s "$SCRATCH/elsewhere" "$d"

if ! settles "$(dir_id "$SCRATCH/remade-same-owner/status")" SW3 8; then
    problems+=("remade-same-owner: no SW3 in the new directory; there: $(zemloks_at "$(dir_id "$SCRATCH/remade-same-owner/status")")")
fi
# Renamed away or replaced by a link, the path leads to the owner's directory:
# its alert hands over to its own companion, once, and the directory left
# behind is acted on no more.
handed_over() { [[ $(runs_of "$1") == "0 SW3" ]]; }
for f in renamed symlink; do
    check_within 8 "$f: the companion at the path did not run once: $(runs_of "$SCRATCH/runs-$f")" \
        handed_over "$SCRATCH/runs-$f"
done
for name in renamed-away symlink-replaced; do
    check_within 8 "$name: the instance in the directory left behind stayed: $(zemloks_at "${id_of[$name]}")" \
        none_at "${id_of[$name]}"
done
# Another owner's directory at the path: nothing acts on it, polls long past.
sleep_ms=$(($(now_ms) + 4000))
while (($(now_ms) < sleep_ms)); do sleep 0.2; done
check "remade-other-owner: the SW1 instance did not stay: $(zemloks_at "${id_of[remade-other-owner]}")" \
    only_one "${id_of[remade-other-owner]}" SW1
[[ -z $(runs_of "$SCRATCH/runs-other") ]] ||
    problems+=("another owner's: a program placed at the path ran: $(runs_of "$SCRATCH/runs-other")")

# Deeper than PATH_MAX: the tag shows the alert, the chain hands over to SW3.
within 8 corner_is "$deep_tag" "$RED" ||
    problems+=("long path: the tag does not show red: alive=$(alive "$deep_tag" && echo yes || echo no) pixel=$(tag_pixel "$deep_tag" fill_point || true)")
settles "$deep_id" SW3 8 ||
    problems+=("long path: want one SW3 instance, got: $(zemloks_at "$deep_id")")

no_zombies
no_strays
# The deep instances are beyond what the cleanup finds by path.
mapfile -t -O "${#STARTED[@]}" STARTED < <(zemloks_at "$deep_id" | cut -d' ' -f1)
problems_fail
note "directory faults hold"
