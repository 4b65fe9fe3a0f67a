#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Soak: a corner tag and a switch chain (the five companions are links to
# zemlok) in one directory for MINUTES while the marker changes every second;
# once a minute, resident memory and open descriptors of the tag and of the
# chain's current instance, as a table. Goal: the tag flat (memory within
# 1 MB of the first minute, descriptors equal); the chain's instance, new
# every few seconds, alike from minute to minute; no zombie.
#   bench/soak.sh BUILD_DIR [MINUTES]     (default 10; not part of the tests)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ -z ${ZEMLOK_SOAK_INNER:-} ]]; then
    build=$(cd "${1:?usage: bench/soak.sh BUILD_DIR [MINUTES]}" && pwd)
    export ZEMLOK_SOAK_INNER=1 ZEMLOK_SOAK_MINUTES=${2:-10}
    exec "$here/../tests/with-xvfb.sh" 1366x768 "$0" "$build/ui/zemlok"
fi
# shellcheck source=tests/e2e/lib.sh
source "$here/../tests/e2e/lib.sh"
minutes=$ZEMLOK_SOAK_MINUTES

for c in RevEvu DerIr1 DerIr2 DerIr3 DerIr4; do ln -s "$ZEMLOK" "$WORK/$c.Exe"; done
start_tag 04
tag=$TAG_PID
start_tag SWX
wait_for 15 "the tag in its corner" has_geometry "$tag" "$(tag_geometry 04 10)"

# The marker steps through the levels, one change a second, the new marker
# in place before the old one goes.
driver() {
    local exts=(Red Yel Flr Grn Red Flr) i=0 prev=""
    while :; do
        local ext=${exts[i++ % ${#exts[@]}]}
        : >"$WORK/.job.tmp" && mv -f "$WORK/.job.tmp" "$WORK/job.$ext"
        [[ -z $prev || $prev == "$ext" ]] || rm -f "$WORK/job.$prev"
        prev=$ext
        sleep 1
    done
}
driver &
STARTED+=($!)

rss() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo -; }
fds() { find "/proc/$1/fd" -mindepth 1 2>/dev/null | wc -l; }
switchers() { instances | grep -Ev ' 0[1-4]$' || true; }

printf '%6s %12s %8s %14s %10s %8s\n' minute tag_rss_kB tag_fds chain_rss_kB chain_fds zombies
first_rss='' first_fds=''
for ((m = 1; m <= minutes; m++)); do
    sleep 60
    alive "$tag" || fail "the tag ended in minute $m"
    r=$(rss "$tag") f=$(fds "$tag")
    : "${first_rss:=$r}" "${first_fds:=$f}"
    # The chain hands over every few seconds: its figures are read at a
    # moment when one instance runs alone (within 5 s), "-" when none came.
    cr=- cf=-
    for _ in $(seq 50); do
        mapfile -t sw < <(switchers)
        if ((${#sw[@]} == 1)); then
            cpid=${sw[0]%% *}
            cr=$(rss "$cpid") cf=$(fds "$cpid")
            alive "$cpid" && [[ $cr != - ]] && break
            cr=- cf=-
        fi
        sleep 0.1
    done
    printf '%6d %12s %8s %14s %10s %8s\n' "$m" "$r" "$f" "$cr" "$cf" "$(zombies | wc -l)"
done
echo "tag: resident memory $first_rss -> $r kB ($((r - first_rss)) kB), descriptors $first_fds -> $f"
