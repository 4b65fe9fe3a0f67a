#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The pixel timer reads what the screen shows: a window of a known colour
# (channels all different, so a swapped byte order shows) in the bottom-right
# corner, read at the screen's last pixel. Run on a private X screen:
#   pixel_probe_test.sh PIXEL_PROBE QT_FLOOR
set -euo pipefail
probe=$1 floor=$2
[[ -n ${DISPLAY:-} ]] || { echo "FAIL: DISPLAY is not set; run through with-xvfb.sh" >&2; exit 1; }
tmp=$(mktemp -d)
"$floor" 123456 &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; rm -rf "$tmp"' EXIT
read -r w h < <(xdotool getdisplaygeometry)
x=$((w - 1)) y=$((h - 1))
fail() { echo "FAIL: $*" >&2; exit 1; }

"$probe" wait "$x" "$y" 123456 --timeout-ms 30000 >/dev/null || fail "the window's colour never showed"
[[ $("$probe" read "$x" "$y") == 123456 ]] || fail "read gives $("$probe" read "$x" "$y"), not 123456"

status=0
"$probe" wait "$x" "$y" 654321 --timeout-ms 200 2>/dev/null || status=$?
((status == 1)) || fail "waiting for a colour that is not there ended with status $status, not 1 (timeout)"

# The file change comes first, then the polling: here the colour is already
# there, so the call returns at once, with the file made or gone.
"$probe" wait "$x" "$y" 123456 --create "$tmp/x.Red" >/dev/null && [[ -f $tmp/x.Red ]] ||
    fail "--create did not create the file"
"$probe" wait "$x" "$y" 123456 --remove "$tmp/x.Red" >/dev/null && [[ ! -e $tmp/x.Red ]] ||
    fail "--remove did not remove the file"
echo pass
