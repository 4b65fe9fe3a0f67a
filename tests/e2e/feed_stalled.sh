#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The feeds on a share that stops answering say so, as the tag does, rather
# than a calm level: --follow turns to "unseen" within the tag's three
# seconds and back once the share answers (and ends on the close signal
# found there), and --check started meanwhile answers UNKNOWN (exit status
# 3) instead of hanging.
#   feed_stalled.sh ZEMLOK STALLFS
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/lib/stall.sh
source "$(dirname "$0")/lib/stall.sh"

touch "$BACK/job.Yel"
OUT=$SCRATCH/follow.out
# Entered while the share answers; the check waits at the gate till it stalls.
GATE=$SCRATCH/gate
touch "$GATE"
(unset DISPLAY && cd "$MNT/dir" && exec "$ZEMLOK" --follow=json) >"$OUT" 2>"$SCRATCH/follow.log" &
follow_pid=$!
STARTED+=("$follow_pid")
# The shell itself must not look anything up there once it stalls: the
# program by its full path, no command searched for.
(unset DISPLAY && cd "$MNT/dir" && touch "$SCRATCH/in" && while [[ -e $GATE ]]; do sleep 0.05; done &&
    exec "$ZEMLOK" --check) >"$SCRATCH/check.out" 2>"$SCRATCH/check.log" &
check_pid=$!
STARTED+=("$check_pid")
lines_with() { grep -c "$1" "$OUT" || true; }
wait_for 5 "the first line: a warning" grep -q '"level":"warning","count":1,"markers":\["job.Yel"\]' "$OUT"
wait_for 5 "the check is in the directory" test -e "$SCRATCH/in"

stall
started=$(now_ms)
rm "$GATE"
wait_for 8 "--follow says that it cannot see" grep -q '"level":"unseen".*is not answering (since .*"last_level":"warning"' "$OUT"
note "unseen after $(($(now_ms) - started)) ms"
status=0
# (A child that ended stays a zombie until waited for: its answer tells.)
within 10 test -s "$SCRATCH/check.out" || fail "--check still waits after 10 s"
wait "$check_pid" || status=$?
[[ $status == 3 ]] || fail "--check on a stalled share: exit status $status, not 3"
grep -qx 'ZEMLOK UNKNOWN - .* is not answering (since [0-9:]*)' "$SCRATCH/check.out" ||
    fail "--check said: $(cat "$SCRATCH/check.out")"

unstall
wait_for 5 "--follow sees the warning again" bash -c "tail -1 '$OUT' | grep -q '\"level\":\"warning\"'"
[[ $(lines_with '"level":"unseen"') == 1 ]] || fail "unseen told more than once: $(cat "$OUT")"

# The corner tags' close signal ends it too, once the share answers.
touch "$BACK/ZemLok.Eop"
within 5 bash -c "grep -q ' Z ' /proc/$follow_pid/stat 2>/dev/null || ! test -e /proc/$follow_pid" ||
    fail "--follow still runs 5 s after ZemLok.Eop"
wait "$follow_pid" || fail "--follow ended on its close signal with status $?"
