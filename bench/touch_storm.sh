#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What another account costs a tag by touching its directory: two builds of
# `zemlok` side by side (corners 01 and 04) on a private virtual screen, run
# by one throwaway account in a setgid group directory of FILES plain files;
# a second account of the group sets the directory's times (os.utime) RATE
# times a second. Prints each tag's CPU seconds (process, threads and its
# helper) over SECONDS idle, then over SECONDS of touching, and how often the
# directory was touched.
#
#   sudo bench/touch_storm.sh BEFORE AFTER [FILES [SECONDS [RATE]]]
#        (default 100000 files, 10 s, 90 a second)
# BEFORE and AFTER: paths of two zemlok binaries (copies are run).
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="usage: sudo bench/touch_storm.sh BEFORE AFTER [FILES [SECONDS [RATE]]]"
before=$(realpath "${1:?$usage}") after=$(realpath "${2:?$usage}")
files=${3:-100000} seconds=${4:-10} rate=${5:-90}
((EUID == 0)) || { echo "touch_storm: needs root to make two accounts" >&2; exit 2; }
# A system python3, which every account may run (not one under root's home).
py=/usr/bin/python3
[[ -x $py ]] || { echo "touch_storm: needs $py for the touching account" >&2; exit 2; }

if [[ -z ${STORM_ON_XVFB:-} ]]; then
    STORM_ON_XVFB=1 exec "$src/tests/with-xvfb.sh" 1366x768 "$0" "$@"
fi

# shellcheck source=bench/proc_lib.sh
source "$src/bench/proc_lib.sh"
SCRATCH=$(mktemp -d /tmp/zemlok-storm.XXXXXX)
USERS=() GROUPS_MADE=() pids=()
skip() { echo "touch_storm: $*" >&2; exit 2; }
# shellcheck disable=SC2317  # run by the trap below
cleanup() {
    local p name
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    sleep 0.5
    for name in "${USERS[@]}"; do userdel "$name" 2>/dev/null || userdel -f "$name" 2>/dev/null || true; done
    for name in "${GROUPS_MADE[@]}"; do groupdel "$name" 2>/dev/null || true; done
    rm -rf "$SCRATCH"
}
trap cleanup EXIT
# shellcheck source=tests/e2e/lib/accounts.sh
source "$src/tests/e2e/lib/accounts.sh"
ZEMLOK=$before
two_accounts "zl$$s"  # $a runs the tags, $b touches; $team is their directory
install -m 755 "$before" "$SCRATCH/bin/zemlok-before"
install -m 755 "$after" "$SCRATCH/bin/zemlok-after"
chown "$a" "$team"  # the group stays the shared one
"$py" -c 'import os, sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    os.close(os.open(f"{d}/file{i:06d}", os.O_CREAT | os.O_WRONLY, 0o644))' "$team" "$files"

dropped "$a"
(cd "$team" && exec "${DROPPED[@]}" "$SCRATCH/bin/zemlok-before" 01) >"$SCRATCH/before.log" 2>&1 &
pid_before=$!
(cd "$team" && exec "${DROPPED[@]}" "$SCRATCH/bin/zemlok-after" 04) >"$SCRATCH/after.log" 2>&1 &
pid_after=$!
pids+=("$pid_before" "$pid_after")
sleep 5  # the splash, the first poll, the directory read whole
for p in "${pids[@]}"; do alive "$p" || { cat "$SCRATCH"/*.log >&2; echo "touch_storm: a tag did not start" >&2; exit 1; }; done

# cpu_over SECONDS: each tag's CPU seconds over SECONDS, "before after".
cpu_over() {
    local b0 a0 b1 a1
    b0=$(cpu_ns "$pid_before") a0=$(cpu_ns "$pid_after")
    sleep "$1"
    b1=$(cpu_ns "$pid_before") a1=$(cpu_ns "$pid_after")
    awk -v b="$((b1 - b0))" -v a="$((a1 - a0))" 'BEGIN { printf "%.2f %.2f\n", b / 1e9, a / 1e9 }'
}

read -r idle_before idle_after < <(cpu_over "$seconds")
dropped "$b"
"${DROPPED[@]}" "$py" -c 'import os, sys, time
d, rate, secs = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
start = time.monotonic(); n = 0
while time.monotonic() - start < secs:
    os.utime(d); n += 1
    time.sleep(max(0.0, start + n / rate - time.monotonic()))
print(n)' "$team" "$rate" "$((seconds + 1))" >"$SCRATCH/touches" &
toucher=$!
pids+=("$toucher")
sleep 0.5
read -r storm_before storm_after < <(cpu_over "$seconds")
wait "$toucher"
touches=$(cat "$SCRATCH/touches")

echo "$files plain files; another account touched the directory $touches times in $((seconds + 1)) s"
printf '%-28s %12s %16s\n' "CPU seconds over $seconds s" idle touched
printf '%-28s %12s %16s\n' "before: ${before}" "$idle_before" "$storm_before"
printf '%-28s %12s %16s\n' "after: ${after}" "$idle_after" "$storm_after"
