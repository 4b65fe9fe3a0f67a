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

# The bar runs as sway's account: its module reads a directory of that account.
scratch=$(mktemp -d)
chmod 755 "$scratch"
work=$scratch/status
mkdir "$work" "$scratch/bar"
chown "$ZEMLOK_WM_USER:" "$work" "$scratch/bar"
log=$scratch/bar/waybar.log
cleanup() {
    local status=$?
    pkill -u "$ZEMLOK_WM_USER" -x waybar 2>/dev/null || true
    if ((status != 0)); then
        [[ -s $log ]] && { echo "---- waybar" >&2; cat "$log" >&2; }
    fi
    rm -rf "$scratch"
    exit "$status"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "-- $*"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
within() { # within SECONDS COMMAND...
    local deadline=$(($(now_ms) + $1 * ${ZEMLOK_TIME_SCALE:-1} * 1000))
    shift
    until "$@"; do
        (($(now_ms) < deadline)) || return 1
        sleep 0.05
    done
}

# The README's module, with this build and this directory.
sed -e "s|\"zemlok |\"'$zemlok' |" -e "s|\$HOME/status|'$work'|" "$docs/waybar-config.jsonc" >"$scratch/config.jsonc"
cp "$docs/waybar-style.css" "$scratch/style.css"
# Started by sway, whose own parser would take the quotes: a script does it.
printf '#!/bin/sh\nexec waybar -c "%s" -s "%s" >"%s" 2>&1\n' "$scratch/config.jsonc" "$scratch/style.css" "$log" \
    >"$scratch/bar.sh"
chmod 755 "$scratch/bar.sh"
chmod 644 "$scratch/config.jsonc" "$scratch/style.css"
swaymsg -q exec "$scratch/bar.sh"

# module_pixels COLOUR: how many pixels of the bar's middle row show COLOUR.
module_pixels() { grim -g "0,13 1366x1" - | convert png:- txt:- | grep -ci "#$1\b" || true; }
shows() { # shows COLOUR: the module is that colour (and how wide: WIDTH)
    WIDTH=$(module_pixels "$1")
    ((WIDTH > 10))
}
within 20 shows C0C0C0 || fail "no silver module in the bar: $(cat "$log" 2>/dev/null)"
silver=$WIDTH
started=$(now_ms)
touch "$work/job.Red"
within 1 shows FF0000 || fail "the module is not red within a second"
note "red after $(($(now_ms) - started)) ms"
# "none" became "alert 1": the text changed with the class.
((WIDTH > silver)) || fail "the module did not grow for its new text ($silver, then $WIDTH pixels)"
grim "$scratch/alert.png"
[[ -z ${ZEMLOK_WAYBAR_PICTURE:-} ]] || grim -g "1066,0 300x26" "$ZEMLOK_WAYBAR_PICTURE"
started=$(now_ms)
rm "$work/job.Red"
within 1 shows C0C0C0 || fail "the module is not silver again within a second"
note "silver after $(($(now_ms) - started)) ms"
