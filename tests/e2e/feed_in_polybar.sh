#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# polybar, with the module of the README as it is, shows the lines of
# `zemlok --follow`: read from the screen, its bar changes within a second of
# a marker made, and comes back to the very same pixels once it is gone.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
command -v polybar >/dev/null || skip "polybar is not installed"

home=$SCRATCH/home
mkdir -p "$home/status"
{
    printf '[bar/main]\nwidth = 100%%\nheight = 24\nbackground = #303030\nforeground = #ffffff\n'
    printf 'font-0 = DejaVu Sans:size=10\nmodules-right = zemlok\n\n'
    sed -n '/^\[module\/zemlok\]$/,/^```$/p' "$(dirname "$0")/../../README.md" | grep -v '^```'
} >"$SCRATCH/polybar.ini"
grep -q '^tail = true' "$SCRATCH/polybar.ini" || fail "no polybar module in the README"
bar() { import -window root -crop "${SCREEN_W}x24+0+0" "$SCRATCH/$1.png"; }
# differs A B: how many pixels of the two pictures differ.
differs() { compare -metric AE "$SCRATCH/$1.png" "$SCRATCH/$2.png" null: 2>&1 || true; }
changed_from() { bar now && (($(differs "$1" now) > 50)); }
# The bar has its first line once it keeps its pixels for half a second.
steady() { bar none && sleep 0.5 && bar now && (($(differs none now) == 0)); }
bar bare
(HOME=$home PATH=$(dirname "$ZEMLOK"):$PATH exec polybar -c "$SCRATCH/polybar.ini" main) >"$SCRATCH/polybar.log" 2>&1 &
STARTED+=("$!")
wait_for 10 "polybar shows its bar" changed_from bare
wait_for 10 "polybar shows the first line" steady
started=$(now_ms)
touch "$home/status/job.Red"
wait_for 1 "the bar changes within a second of a marker made" changed_from none
note "changed after $(($(now_ms) - started)) ms"
rm "$home/status/job.Red"
same_as_none() { bar now && (($(differs none now) == 0)); }
wait_for 1 "the bar is as before within a second of the marker gone" same_as_none
