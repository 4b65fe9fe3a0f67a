#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A tag's idle CPU against the toolkit's floor, judged over rounds. An idle
# process costs so little that one stretch tells the ratio only to within a
# quarter or so (two copies of the floor side by side differ that much), so
# each round starts fresh processes side by side on a private virtual screen:
#   - the floor (bench/qt_floor.cpp),
#   - `zemlok 04` in an empty directory on tmpfs,
#   - the floor holding as much more resident memory as that tag;
# measures their CPU seconds per minute (process, threads and children) over
# the same stretch, and prints each round's figures and ratios, then the
# median of each ratio over the rounds.
#
#   bench/idle_rounds.sh [ROUNDS [SECONDS]]    (default 8 rounds of 30 s)
# Environment: ZEMLOK_BUILD_DIR (default ./build; configured when missing).
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${ZEMLOK_BUILD_DIR:-$src/build}")
rounds=${1:-8} seconds=${2:-30}
[[ $rounds =~ ^[1-9][0-9]*$ && $seconds =~ ^[1-9][0-9]*$ ]] ||
    { echo "usage: bench/idle_rounds.sh [ROUNDS [SECONDS]]" >&2; exit 2; }

if [[ -z ${ROUNDS_ON_XVFB:-} ]]; then
    [[ -f $build/CMakeCache.txt ]] || cmake -S "$src" --preset dev -B "$build" >/dev/null
    cmake --build "$build" -j"$(nproc)" --target zemlok qt_floor >/dev/null
    ROUNDS_ON_XVFB=1 exec "$src/tests/with-xvfb.sh" 1366x768 "$0" "$@"
fi

# shellcheck source=bench/proc_lib.sh
source "$src/bench/proc_lib.sh"
readonly SETTLE=5 HELD_SETTLE=3
zemlok=$build/ui/zemlok floor=$build/bench/qt_floor
root=$(mktemp -d /dev/shm/zemlok-rounds.XXXXXX)
mkdir "$root/d"
pids=()
stop_all() {
    ((${#pids[@]} == 0)) || kill "${pids[@]}" 2>/dev/null || true
    wait 2>/dev/null || true
    pids=()
}
trap 'stop_all; rm -rf "$root"' EXIT

# start DIR COMMAND...: runs COMMAND in DIR in the background; sets PID.
start() {
    local dir=$1
    shift
    (cd "$dir" && exec "$@") >>"$root/log" 2>&1 &
    PID=$!
    pids+=("$PID")
}
per_minute() { awk -v a="$1" -v b="$2" -v s="$seconds" 'BEGIN { printf "%.4f", (b - a) / 1e9 * 60 / s }'; }
# median VALUES... ; and the range "lowest to highest".
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
range() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s to %s", lo, hi }'; }

echo "idle rounds: $rounds of ${seconds} s; $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores," \
    "load $(cut -d' ' -f1-3 /proc/loadavg), kernel $(uname -r)," \
    "commit $(git -C "$src" describe --always --dirty 2>/dev/null || echo unknown)"
printf '%-6s %10s %10s %14s %10s %12s\n' round floor tag "floor+held" tag/floor tag/held
tag_floor=() tag_held=()
for ((r = 1; r <= rounds; r++)); do
    start "$root" "$floor"
    floor_pid=$PID
    start "$root/d" "$zemlok" 04
    tag=$PID
    sleep "$SETTLE"
    start "$root" "$floor" C0C0C0 "$(extra_mib "$tag" "$floor_pid")"
    held=$PID
    sleep "$HELD_SETTLE"
    for p in "$floor_pid" "$tag" "$held"; do
        alive "$p" || { echo "idle rounds: process $p ended during start-up; the log:" >&2; cat "$root/log" >&2; exit 1; }
    done
    f0=$(cpu_ns "$floor_pid") t0=$(cpu_ns "$tag") h0=$(cpu_ns "$held")
    sleep "$seconds"
    f=$(per_minute "$f0" "$(cpu_ns "$floor_pid")") t=$(per_minute "$t0" "$(cpu_ns "$tag")")
    h=$(per_minute "$h0" "$(cpu_ns "$held")")
    tag_floor+=("$(ratio "$t" "$f")") tag_held+=("$(ratio "$t" "$h")")
    printf '%-6s %10s %10s %14s %10s %12s\n' "$r" "$f" "$t" "$h" "${tag_floor[-1]}" "${tag_held[-1]}"
    stop_all
done
echo "(CPU s/min; floor+held: the floor holding as much more resident memory as the tag)"
echo "median tag / floor:      $(median "${tag_floor[@]}") x   (range $(range "${tag_floor[@]}"); goal <= 1.1)"
echo "median tag / floor+held: $(median "${tag_held[@]}") x   (range $(range "${tag_held[@]}"))"
