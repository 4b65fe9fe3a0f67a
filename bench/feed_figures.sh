#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What `zemlok --follow` costs beside the tag: on a private virtual screen,
# a `zemlok 04` tag and a `zemlok --follow` (its lines to a file) side by
# side in tmpfs directories of 100 and of 100,000 `*.Red` markers. First an
# idle stretch of IDLE seconds: wake-ups (voluntary switches) of each
# process's own threads and of its helper, and CPU; then one more marker
# made and removed by turns in every directory, 10 times a second for 20 s:
# CPU per change (process, threads and helper), and the lines the feed wrote.
#
#   bench/feed_figures.sh [IDLE]     (default 30 s)
# Environment: ZEMLOK_BUILD_DIR (default ./build; built here).
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${ZEMLOK_BUILD_DIR:-$src/build}")
idle=${1:-30}
readonly RATE=10 TOGGLED=20 SETTLE=8 SIZES=(100 100000)
[[ $idle =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/feed_figures.sh [IDLE_SECONDS]" >&2; exit 2; }

if [[ -z ${FEED_FIGURES_ON_XVFB:-} ]]; then
    [[ -f $build/CMakeCache.txt ]] || cmake -S "$src" --preset dev -B "$build" >/dev/null
    cmake --build "$build" -j"$(nproc)" --target zemlok >/dev/null
    FEED_FIGURES_ON_XVFB=1 exec "$src/tests/with-xvfb.sh" 1366x768 "$0" "$@"
fi

# shellcheck source=bench/proc_lib.sh
source "$src/bench/proc_lib.sh"
# shellcheck source=bench/toggle_lib.sh
source "$src/bench/toggle_lib.sh"
zemlok=$build/ui/zemlok
toggle_scene feed-figures

names=() dirs=() corner=(04 03)
for i in "${!SIZES[@]}"; do
    n=${SIZES[i]} d=$root/d$i
    marker_dir "$d" "$n"
    dirs+=("$d")
    (cd "$d" && exec "$zemlok" "${corner[i]}") >"$d.tag.log" 2>&1 &
    pids+=("$!") names+=("zemlok ${corner[i]}, $n markers")
    (cd "$d" && exec env -u DISPLAY "$zemlok" --follow) >"$d.lines" 2>"$d.follow.log" &
    pids+=("$!") names+=("zemlok --follow, $n markers")
done
echo "feed_figures: starting, then $idle s idle and $TOGGLED s of $RATE toggles a second ..." >&2
sleep "$SETTLE"
for p in "${pids[@]}"; do
    alive "$p" || { echo "feed_figures: one ended during start-up; the logs:" >&2; cat "$root"/*.log >&2; exit 1; }
done

helper_of() { awk '{ print $1 }' "/proc/$1/task/$1/children"; }
declare -A own0 help0 cpu0 own help cpu
for p in "${pids[@]}"; do own0[$p]=$(own_switches "$p") help0[$p]=$(own_switches "$(helper_of "$p")") cpu0[$p]=$(cpu_ns "$p"); done
sleep "$idle"
for p in "${pids[@]}"; do
    own[$p]=$(($(own_switches "$p") - own0[$p]))
    help[$p]=$(($(own_switches "$(helper_of "$p")") - help0[$p]))
    cpu[$p]=$(awk -v a="${cpu0[$p]}" -v b="$(cpu_ns "$p")" -v s="$idle" 'BEGIN { printf "%.4f", (b - a) / 1e9 * 60 / s }')
done
printf '%-40s %10s %10s %10s\n' "idle $idle s, tmpfs" "CPU s/min" "wake-ups" "helper"
for i in "${!pids[@]}"; do
    p=${pids[i]}
    printf '%-40s %10s %10s %10s\n' "${names[i]}" "${cpu[$p]}" "${own[$p]}" "${help[$p]}"
done

declare -A lines0
for d in "${dirs[@]}"; do lines0[$d]=$(wc -l <"$d.lines"); done
toggle_markers "$RATE" "$TOGGLED" "${dirs[@]}" &
toggler=$!
for p in "${pids[@]}"; do cpu0[$p]=$(cpu_ns "$p"); done
wait "$toggler"
toggler=''
sleep 0.5
changes=$((RATE * TOGGLED))
echo
printf '%-40s %10s %10s %10s\n' "one marker toggled $RATE/s for $TOGGLED s" "CPU s" "ms/change" "lines"
for i in "${!pids[@]}"; do
    p=${pids[i]} d=${dirs[i / 2]}
    alive "$p" || { echo "feed_figures: one ended while toggled; the logs:" >&2; cat "$root"/*.log >&2; exit 1; }
    lines=-
    ((i % 2 == 0)) || lines=$(($(wc -l <"$d.lines") - lines0[$d]))
    awk -v n="${names[i]}" -v a="${cpu0[$p]}" -v b="$(cpu_ns "$p")" -v c="$changes" -v l="$lines" \
        'BEGIN { printf "%-40s %10.2f %10.3f %10s\n", n, (b - a) / 1e9, (b - a) / 1e6 / c, l }'
done
echo "(wake-ups: voluntary switches of the process's own threads; helper: of its helper process; lines: of $changes changes)"
