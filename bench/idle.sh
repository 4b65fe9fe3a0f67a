#!/usr/bin/env bash
# What a tag costs when left running: CPU time and resident memory of a real
# `zemlok 04` over a stretch of polls on a virtual screen.
#   bench/idle.sh BUILD_DIR [SECONDS] [ENTRIES]
# ENTRIES plain files (no markers) fill the watched directory; the marker
# level is flipped once halfway so one repaint is included.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-30}
entries=${3:-1000}
here=$(cd "$(dirname "$0")" && pwd)

measure() {
  local ticks hz rss
  dir=$(mktemp -d)
  trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
  for ((i = 0; i < entries; i++)); do : >"$dir/file$i.dat"; done
  (cd "$dir" && exec "$build/ui/zemlok" 04) &
  pid=$!
  sleep 3  # splash and first poll
  read -r -a stat <"/proc/$pid/stat"
  local start=$((stat[13] + stat[14]))
  sleep $((seconds / 2))
  : >"$dir/x.Red"
  sleep $((seconds - seconds / 2))
  read -r -a stat <"/proc/$pid/stat"
  ticks=$((stat[13] + stat[14] - start))
  hz=$(getconf CLK_TCK)
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
  echo "zemlok 04, $entries entries, $seconds s of polls:"
  echo "  CPU time: $((ticks * 1000 / hz)) ms ($(awk -v t="$ticks" -v h="$hz" -v s="$seconds" 'BEGIN {printf "%.3f", 100 * t / h / s}') % of one core)"
  echo "  resident memory: $((rss / 1024)) MiB"
}

export -f measure
export build seconds entries
exec "$here/../tests/with-xvfb.sh" 1366x768 bash -c measure
