#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Waybar under headless sway, with the module and style of the README
# (docs/panels/), shows what `zemlok --follow=waybar` says: read from the
# compositor's picture (grim), the module's colour turns from silver to red
# and it grows for its longer text within a second of a marker made, and
# back once it is gone.
#   feed_in_waybar.sh /path/to/zemlok     (under with-wm.sh sway, ZEMLOK_SWAY_NO_BAR set)
set -euo pipefail
zemlok=$(readlink -f "${1:?usage: $0 /path/to/zemlok}")
docs=$(cd "$(dirname "$0")/../../docs/panels" && pwd)
[[ ${ZEMLOK_WM:-} == sway ]] || { echo "FAIL: start this through with-wm.sh sway" >&2; exit 1; }
command -v grim >/dev/null || { echo "SKIP: grim is not installed"; exit 77; }
command -v waybar >/dev/null || { echo "SKIP: waybar is not installed"; exit 77; }

# shellcheck source=tests/e2e/lib/under_wm.sh
source "$(dirname "$0")/lib/under_wm.sh"
# The bar runs as sway's account: its module reads a directory of that
# account, and writes its log where that account can.
chmod 755 "$SCRATCH"
mkdir "$SCRATCH/bar"
chown "$ZEMLOK_WM_USER:" "$WORK" "$SCRATCH/bar"
log=$SCRATCH/bar/waybar.log
before_cleanup() { pkill -u "$ZEMLOK_WM_USER" -x waybar 2>/dev/null || true; }

# The README's module, with this build and this directory.
sed -e "s|\"zemlok |\"'$zemlok' |" -e "s|\$HOME/status|'$WORK'|" "$docs/waybar-config.jsonc" >"$SCRATCH/config.jsonc"
cp "$docs/waybar-style.css" "$SCRATCH/style.css"
# Started by sway, whose own parser would take the quotes: a script does it.
printf '#!/bin/sh\nexec waybar -c "%s" -s "%s" >"%s" 2>&1\n' "$SCRATCH/config.jsonc" "$SCRATCH/style.css" "$log" \
    >"$SCRATCH/bar.sh"
chmod 755 "$SCRATCH/bar.sh"
chmod 644 "$SCRATCH/config.jsonc" "$SCRATCH/style.css"
swaymsg -q exec "$SCRATCH/bar.sh"

# module_pixels COLOUR: how many pixels of the bar's middle row show COLOUR.
module_pixels() { grim -g "0,13 1366x1" - | convert png:- txt:- | grep -ci "#$1\b" || true; }
shows() { # shows COLOUR: the module is that colour (and how wide: WIDTH)
    WIDTH=$(module_pixels "$1")
    ((WIDTH > 10))
}
within 20 shows C0C0C0 || fail "no silver module in the bar: $(cat "$log" 2>/dev/null)"
silver=$WIDTH
started=$(now_ms)
touch "$WORK/job.Red"
within 1 shows FF0000 || fail "the module is not red within a second"
note "red after $(($(now_ms) - started)) ms"
# "none" became "alert 1": the text changed with the class.
((WIDTH > silver)) || fail "the module did not grow for its new text ($silver, then $WIDTH pixels)"
grim "$SCRATCH/alert.png"
[[ -z ${ZEMLOK_WAYBAR_PICTURE:-} ]] || grim -g "1066,0 300x26" "$ZEMLOK_WAYBAR_PICTURE"
started=$(now_ms)
rm "$WORK/job.Red"
within 1 shows C0C0C0 || fail "the module is not silver again within a second"
note "silver after $(($(now_ms) - started)) ms"
