#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Start-up as seen on the screen: the splash centred at its design size under
# the title "Zem-Lok(s)", then, at the first poll, the tag in its corner at the
# default size with the picture of that corner, its outer triangle silver.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

start_tag 04
splash="$(((SCREEN_W - 157) / 2)) $(((SCREEN_H - 80) / 2)) 157 80"
wait_for 5 "the splash at $splash" has_geometry "$TAG_PID" "$splash"
splash_seen=$(now_ms)
wid=$(tag_window "$TAG_PID")
[[ $(xdotool getwindowname "$wid") == "$TITLE" ]] || fail "window name is '$(xdotool getwindowname "$wid")'"

# An empty window of the background colour would show one or two colours
# only. Mapped is not yet painted: on a loaded machine the paint comes later.
splash_painted() {
    screenshot
    read -r x y w h < <(window_geometry "$wid")
    colours=$(convert "$SHOT" -crop "${w}x${h}+${x}+${y}" -format %k info:)
    ((colours > 16))
}
wait_for 1 "the splash shows its picture and text (more than 16 colours)" splash_painted
note "splash: $w x $h at $x,$y, $colours colours"

tag=$(tag_geometry 04 10)
wait_for 5 "the tag at $tag" has_geometry "$TAG_PID" "$tag"
# The splash stays until the first poll, 2 s after the show.
shown_for=$(($(now_ms) - splash_seen))
((shown_for >= 1200)) || fail "the splash gave way after only ${shown_for} ms"
note "tag: $tag after $shown_for ms of splash"

[[ $(tag_pixel "$TAG_PID" fill_point) == "$SILVER" ]] || fail "corner is not silver with no marker"
[[ $(tag_pixel "$TAG_PID" navy_point) == "$NAVY" ]] || fail "the picture of corner 04 is not shown"
alive "$TAG_PID" || fail "zemlok ended by itself"
