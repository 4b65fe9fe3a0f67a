#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a screen reader hears of a marker whose job stopped reporting: a
# marker written by zemlok-mark with a deadline, dated 26 hours back before
# the tag starts, is missed at once, and the tag's accessible name and its
# tooltip (the description), and --check, say which job and since when. A malformed
# deadline in another marker is said once on stderr, however often the tag
# reads it, and that marker keeps its own level; a FIFO named like a marker
# is never opened (no writer would ever come) and counts by its name.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/lib/atspi.sh
source "$(dirname "$0")/lib/atspi.sh"
atspi_start ""  # as root
trap 'status=$?; atspi_stop; (exit $status); cleanup' EXIT
MARK=$(dirname "$0")/../../dist/zemlok-mark

named() { [[ $(tag_name "$1") == "$2" ]]; }

sh "$MARK" "$WORK" backup Grn --every 24h --grace 2h || fail "zemlok-mark --every: status $?"
touch -d '26 hours ago' "$WORK/backup.Grn"
printf 'every=soon\n' >"$WORK/odd.Yel"
mkfifo "$WORK/pipe.Grn"
start_tag 04
line="backup.Grn: missed — written 26 h ago, expected every 24 h"
wait_for 10 "the tag's name says the job missed: $(tag_name "$TAG_PID")" \
    named "$TAG_PID" "ZemLok, bottom right: alert — $line; 1 marker: backup.Grn"
tooltip_says "$TAG_PID" "$line" || problems+=("the tooltip does not say '$line': $(tag_tooltip "$TAG_PID")")
# A monitoring plugin's answer says the same, from the same index.
checked=$("$ZEMLOK" --check "$WORK" 2>/dev/null) && status=0 || status=$?
((status == 2)) && [[ $checked == "ZEMLOK ALERT - $line; 1 marker in "*": backup.Grn"* ]] ||
    problems+=("--check does not say the job missed (status $status): $checked")

# Read again on each change of it; said once all the same.
for i in 1 2 3; do
    printf 'every=soon %s\n' "$i" >"$WORK/odd.Yel"
    sleep 0.3
done
wait_for 4 "the malformed deadline is said on stderr" grep -q 'odd.Yel: every=soon is no duration' "$SCRATCH/zemlok-04.log"
sleep 1
said=$(grep -c 'every=soon' "$SCRATCH/zemlok-04.log" || true)
((said == 1)) || problems+=("the malformed deadline was said $said times: $(cat "$SCRATCH/zemlok-04.log")")

# Written again, at any level: the job reported, and the name says so.
sh "$MARK" "$WORK" backup Red --every 24h || fail "zemlok-mark again: status $?"
wait_for 5 "written again, only its level counts: $(tag_name "$TAG_PID")" \
    named "$TAG_PID" "ZemLok, bottom right: alert — 1 marker: backup.Red"
problems_fail
