#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Markers with deadlines, on a screen of their own:
#   - an idle tag beside 10,000 markers each carrying a deadline an hour
#     ahead: its wake-ups (voluntary switches of its own threads, and of its
#     helper process) over IDLE seconds, from 8 s after its start;
#   - the same with one marker more whose deadline comes every 20 s: the
#     tag wakes for that deadline and for nothing else;
#   - deadline -> corner colour: a marker "every=2s grace=1s" placed at a
#     random moment, the time from its deadline (2 s, 3 s after it was
#     written) to warning and to alert in the corner, timed by the pixel
#     probe, on tmpfs and on a bindfs FUSE mount written underneath.
#   tests/with-xvfb.sh 1366x768 bench/deadline_figures.sh ZEMLOK PIXEL_PROBE [IDLE] [TRIALS]
set -euo pipefail
ZEMLOK=$(readlink -f "${1:?usage: $0 ZEMLOK PIXEL_PROBE [IDLE_SECONDS] [TRIALS]}")
PROBE=$(readlink -f "${2:?usage: $0 ZEMLOK PIXEL_PROBE [IDLE_SECONDS] [TRIALS]}")
idle=${3:-60} trials=${4:-10}
# shellcheck source=bench/proc_lib.sh
source "$(dirname "$0")/proc_lib.sh"

scratch=$(mktemp -d /dev/shm/zemlok-deadline.XXXXXX)
pids=() mounted=''
# shellcheck disable=SC2317  # run by the trap below
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    [[ -z $mounted ]] || fusermount3 -uz "$mounted" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

# tag DIR: a bottom-right tag working in DIR; sets TAG.
tag() {
    (cd "$1" && exec "$ZEMLOK" 04) >>"$scratch/zemlok.log" 2>&1 &
    TAG=$!
    pids+=("$TAG")
}

# idle_row WHAT DIR: the tag's wake-ups over `idle` seconds, from 8 s after
# its start, and the seconds after its start in which it woke (any voluntary
# switch of its threads or its helper's), so that a wake-up at a deadline
# shows apart from any other.
idle_row() {
    tag "$2"
    sleep 8
    local own0 all0 own1 all1 s o a woke=()
    own0=$(own_switches "$TAG") all0=$(switches "$TAG" voluntary)
    o=$own0 a=$all0
    for ((s = 9; s <= idle + 8; s++)); do
        sleep 1
        own1=$(own_switches "$TAG") all1=$(switches "$TAG" voluntary)
        ((own1 == o && all1 == a)) || woke+=("$s")
        o=$own1 a=$all1
    done
    printf '%-52s %8d %8d %10.1f  %s\n' "$1" $((own1 - own0)) $((all1 - own1 - all0 + own0)) \
        "$(awk -v k="$(peak_kib "$TAG")" 'BEGIN { print k / 1024 }')" "${woke[*]:-none}"
    kill "$TAG"
    wait "$TAG" 2>/dev/null || true
}

many=$scratch/many
mkdir "$many"
for i in $(seq -w 1 10000); do printf 'every=1h\n' >"$many/job$i.Grn"; done

echo "deadline figures: idle $idle s, $trials trials; $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
printf '%-52s %8s %8s %10s  %s\n' "idle $idle s, tmpfs" wake-ups helper "peak MiB" "woke in second"
idle_row "10000 markers, every=1h (none due)" "$many"
printf 'every=20s\ngrace=20s\n' >"$many/often.Grn"
idle_row "10000 markers + one every=20s grace=20s" "$many"
echo "(wake-ups: voluntary switches of the tag's own threads; helper: of its helper process;"
echo " woke in second: seconds after the tag's start with any switch of either; the deadlines of"
echo " often.Grn come 20 s and 40 s after the tag saw it, about 1 s after the start)"
echo

# The corner's fill point of the bottom-right tag (as the tests' fill_point).
corner_point() {
    local id
    id=$(xdotool search --all --pid "$TAG" --name '^Zem-Lok\(s\)$' 2>/dev/null | head -n1)
    xwininfo -id "$id" | awk '
        /Absolute upper-left X:/ { x = $4 }
        /Absolute upper-left Y:/ { y = $4 }
        /^ *Width:/ { w = $2 }
        /^ *Height:/ { h = $2 }
        END { print x + w - int(w / 6), y + 2 * int(h / 6) }'
}

# timing_rows WHAT WORKDIR WRITEDIR: `trials` rounds of deadline -> colour.
timing_rows() {
    local what=$1 work=$2 dir=$3 i written seen px py warn=() alert=()
    : >"$dir/seen.Yel"  # the tag shows (yellow) and is found
    tag "$work"
    sleep 4
    read -r px py < <(corner_point)
    rm "$dir/seen.Yel"
    for ((i = 0; i < trials; i++)); do
        sleep "$((RANDOM % 2)).$((RANDOM % 10))"
        printf 'every=2s\ngrace=1s\n' >"$scratch/staged"
        mv -T "$scratch/staged" "$dir/t.Grn"
        # The marker's own time against the probe's sighting, both on the
        # wall clock: the shell's time after the rename, or before it starts
        # the probe, comes later on a loaded machine.
        written=$(date -r "$dir/t.Grn" +%s%3N)
        seen=$("$PROBE" wait "$px" "$py" FFFF00 --wall --timeout-ms 6000 2>/dev/null) || seen=-999999
        warn+=($((${seen%%.*} - written - 2000)))
        seen=$("$PROBE" wait "$px" "$py" FF0000 --wall --timeout-ms 6000 2>/dev/null) || seen=-999999
        alert+=($((${seen%%.*} - written - 3000)))
        rm "$dir/t.Grn"
        sleep 1.5
    done
    kill "$TAG"
    wait "$TAG" 2>/dev/null || true
    printf '%s\n' "${warn[@]}" | sort -n | awk -v w="$what, warning" '{ a[NR] = $1 } END {
        printf "%-40s %8d %8d %8d\n", w, a[int((NR + 1) / 2)], a[int(NR * 0.95 + 0.999)], a[NR] }'
    printf '%s\n' "${alert[@]}" | sort -n | awk -v w="$what, alert" '{ a[NR] = $1 } END {
        printf "%-40s %8d %8d %8d\n", w, a[int((NR + 1) / 2)], a[int(NR * 0.95 + 0.999)], a[NR] }'
}

printf '%-40s %8s %8s %8s\n' "deadline -> corner, ms ($trials trials)" median p95 worst
mkdir "$scratch/t"
timing_rows "tmpfs" "$scratch/t" "$scratch/t"
if [[ -c /dev/fuse ]] && command -v bindfs >/dev/null; then
    mkdir "$scratch/under" "$scratch/fuse"
    bindfs -o auto_unmount "$scratch/under" "$scratch/fuse" && mounted=$scratch/fuse
    timing_rows "FUSE (bindfs), underneath" "$scratch/fuse" "$scratch/under"
else
    echo "FUSE rows skipped: no /dev/fuse or no bindfs"
fi
echo "(a failed trial counts as about -1000 s: none is expected)"
