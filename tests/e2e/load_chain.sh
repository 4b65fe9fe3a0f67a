#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Load: the five companions are links to zemlok, a switch chain and four
# corner tags share one directory, and a driver changes the level 50 times
# at random intervals of 0.1 to 3 s (seeded; ZEMLOK_LOAD_SEED repeats a run).
# Once it has settled: exactly one switch-mode instance, of the last level's
# identity; every tag shows that level's colour, or is hidden by its filter
# (green, by default); no zombie and no process but these in the directory.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

seed=${ZEMLOK_LOAD_SEED:-$(($(date +%s%N) % 32768))}
note "seed $seed (ZEMLOK_LOAD_SEED=$seed repeats this run)"
RANDOM=$seed

chain_links "$WORK"
declare -A tag_of
start_corner_tags tag_of
start_tag SWX
in_corners 15 tag_of

# Level -> marker extension ("" none), switch identity, what a tag shows.
exts=("" Grn Yel Red Flr)
ids=(SWX SW1 SW2 SW3 SW4)
shows=("$SILVER" hidden FFFF00 "$RED" "$MAGENTA")

# set_level N: the one marker "job.EXT" of level N, the new one in place
# before the old one goes (the marker protocol: never a moment without one).
level=0
set_level() {
    local ext=${exts[$1]}
    if [[ -n $ext ]]; then
        : >"$WORK/.job.tmp"
        mv -f "$WORK/.job.tmp" "$WORK/job.$ext"
    fi
    local e
    for e in "${exts[@]}"; do
        [[ -z $e || $e == "$ext" ]] || rm -f "$WORK/job.$e"
    done
    level=$1
}

trail=()
for step in $(seq 50); do
    next=$(((level + 1 + RANDOM % 4) % 5)) # any level but the current one
    r=$RANDOM # drawn here: a subshell would not advance the seeded sequence
    pause=$(awk -v r="$r" 'BEGIN { printf "%.2f", 0.1 + 2.9 * r / 32767 }')
    set_level "$next"
    trail+=("${exts[next]:-none}/$pause")
    sleep "$pause"
done
note "levels/pauses: ${trail[*]}"
note "last level: ${exts[level]:-none}, identity ${ids[level]}"

settles "$(dir_id "$WORK")" "${ids[level]}" 30 2>/dev/null || true
# The corner tags are in $WORK too: the switch-mode instances are the others.
switchers() { zemloks_at "$(dir_id "$WORK")" | grep -Ev ' 0[1-4]$' || true; }
one_switcher() {
    local lines
    mapfile -t lines < <(switchers)
    ((${#lines[@]} == 1)) && [[ ${lines[0]} == *" ${ids[level]}" ]]
}
wait_for 30 "one ${ids[level]} instance once settled, got: $(switchers | tr '\n' ';')" one_switcher
pid=$(switchers | cut -d' ' -f1)
holds 3.5 "the ${ids[level]} instance stays alone" one_switcher
[[ $(switchers | cut -d' ' -f1) == "$pid" ]] || fail "the ${ids[level]} instance changed: $(switchers)"

for corner in 01 02 03 04; do
    alive "${tag_of[$corner]}" || fail "tag $corner ended"
    wait_for 5 "tag $corner shows ${shows[level]}" tag_shows "${tag_of[$corner]}" "${shows[level]}"
done
no_zombies
strays=() ours=$(zemloks_at "$(dir_id "$WORK")")
for p in $(pids_under "$WORK"); do
    [[ $'\n'$ours == *$'\n'"$p "* ]] || strays+=("$p $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)")
done
((${#strays[@]} == 0)) || fail "stray processes: ${strays[*]}"
note "settled: one ${ids[level]} instance (pid $pid), four tags showing ${shows[level]}"
