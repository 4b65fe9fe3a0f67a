#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a change costs a tag, against the number of markers behind its level:
# on a private virtual screen, each ZEMLOK binary given runs twice side by
# side, in a tmpfs directory of 100 `*.Red` markers and in one of 100,000
# (each tag takes a corner: two binaries at most); after the start-up, one
# more marker is made and removed by turns in every directory, RATE times a
# second for SECONDS. Prints each tag's CPU seconds over that stretch
# (process, threads and helper), its resident memory at the end and its peak
# (VmHWM), and per binary the cost at 100,000 markers as a multiple of the
# cost at 100. Rows name a binary by its file name: give two different ones.
#
#   bench/change_cost.sh [ZEMLOK [ZEMLOK2]]     (default: the build's zemlok)
# Environment: SECONDS_TOGGLED (default 20), RATE (default 10 toggles a
# second), ZEMLOK_BUILD_DIR (default ./build, built here when ZEMLOK is not
# given). bench/figures.sh runs it on its own screen (CHANGE_COST_ON_XVFB=1).
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${ZEMLOK_BUILD_DIR:-$src/build}")
seconds=${SECONDS_TOGGLED:-20} rate=${RATE:-10}
usage="usage: bench/change_cost.sh [ZEMLOK [ZEMLOK2]]   (SECONDS_TOGGLED=S, RATE=N in the environment)"
(($# <= 2)) && [[ $seconds =~ ^[1-9][0-9]*$ && $rate =~ ^[1-9][0-9]*$ ]] || { echo "$usage" >&2; exit 2; }

if [[ -z ${CHANGE_COST_ON_XVFB:-} ]]; then
    if (($# == 0)); then
        [[ -f $build/CMakeCache.txt ]] || cmake -S "$src" --preset dev -B "$build" >/dev/null
        cmake --build "$build" -j"$(nproc)" --target zemlok >/dev/null
    fi
    CHANGE_COST_ON_XVFB=1 exec "$src/tests/with-xvfb.sh" 1366x768 "$0" "$@"
fi

# shellcheck source=bench/proc_lib.sh
source "$src/bench/proc_lib.sh"
# shellcheck source=bench/toggle_lib.sh
source "$src/bench/toggle_lib.sh"
readonly SETTLE=8 SIZES=(100 100000) CORNERS=(04 03 02 01)
binaries=("$@")
((${#binaries[@]})) || binaries=("$build/ui/zemlok")
toggle_scene change-cost

# One tag per binary and size, side by side; names[i] says which.
names=() dirs=() corner=0
for b in "${binaries[@]}"; do
    [[ -x $b ]] || { echo "change_cost: $b is no program" >&2; exit 2; }
    for n in "${SIZES[@]}"; do
        d=$root/d${#dirs[@]}
        marker_dir "$d" "$n"
        (cd "$d" && exec "$b" "${CORNERS[corner]}") >"$d.log" 2>&1 &
        pids+=("$!") names+=("${b##*/}, $n markers") dirs+=("$d")
        corner=$((corner + 1))
    done
done
echo "change_cost: ${#pids[@]} tags starting, then $seconds s of $rate toggles a second ..." >&2
sleep "$SETTLE"
for p in "${pids[@]}"; do
    alive "$p" || { echo "change_cost: a tag ended during start-up; the logs:" >&2; cat "$root"/*.log >&2; exit 1; }
done

toggle_markers "$rate" "$seconds" "${dirs[@]}" &
toggler=$!
declare -A cpu0
for p in "${pids[@]}"; do cpu0[$p]=$(cpu_ns "$p"); done
wait "$toggler"
toggler=''
declare -A cpu
for p in "${pids[@]}"; do
    alive "$p" || { echo "change_cost: a tag ended while toggled; the logs:" >&2; cat "$root"/*.log >&2; exit 1; }
    cpu[$p]=$(awk -v a="${cpu0[$p]}" -v b="$(cpu_ns "$p")" 'BEGIN { printf "%.2f", (b - a) / 1e9 }')
done

printf '%-52s %8s %9s %9s\n' "one marker toggled $rate/s for $seconds s, tmpfs" "CPU s" "RSS MiB" "peak MiB"
for i in "${!pids[@]}"; do
    p=${pids[i]}
    awk -v n="${names[i]}" -v c="${cpu[$p]}" -v r="$(rss_kib "$p")" -v k="$(peak_kib "$p")" \
        'BEGIN { printf "%-52s %8s %9.1f %9.1f\n", n, c, r / 1024, k / 1024 }'
done
for ((i = 0; i < ${#pids[@]}; i += 2)); do
    echo "  CPU per change 100000 / 100 markers: $(ratio "${cpu[${pids[i + 1]}]}" "${cpu[${pids[i]}]}") x" \
        "  (goal <= 2; ${names[i]%, *})"
done
