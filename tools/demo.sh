#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The demonstration that `./dev.sh run` gives on a machine without a display:
#   tests/with-xvfb.sh 1366x768 tools/demo.sh ZEMLOK_BINARY CORNER OUT_DIR
# Runs a tag in CORNER for a marker directory of its own, steps it through the
# levels none, warning, alert and failure, closes it with ZemLok.Eop, and
# writes a picture of each state to OUT_DIR.
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
binary=$1 corner=$2 out=$3
case $corner in
  01 | 02 | 03 | 04) ;;
  *) echo "demo: the demonstration shows a corner tag: give 01, 02, 03 or 04, not '$corner'" >&2; exit 2 ;;
esac

# shellcheck source=tools/shots.sh
source "$src/tools/shots.sh"
trap shots_cleanup EXIT
mkdir -p "$out"
rm -f "$out"/[0-9]-*.png

say() { printf 'demo: %-20s -> %-16s %s\n' "$@"; }

shots_start "$binary" "$corner"
echo "demo: zemlok $corner started in $shots_dir (splash for 2 s, then the tag)"
shots_wait_tag
shots_crop_tag "$out/1-none.png"
say "no marker" "silver corner" 1-none.png

step=2
for level in Yel Red Flr; do
  case $level in
    Yel) name=warning what=yellow ;; Red) name=alert what=red ;; Flr) name=failure what=magenta ;;
  esac
  shots_mark "$level"
  shots_expect "${shots_level_color[$level]}"
  shots_crop_tag "$out/$step-$name.png"
  say "demo.$level created" "$what corner" "$step-$name.png"
  step=$((step + 1))
done

shots_close
shots_crop_tag "$out/$step-closed.png"
say "ZemLok.Eop created" "the tag ended" "$step-closed.png"
echo "demo: screenshots in $out"
