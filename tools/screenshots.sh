#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the README's pictures (docs/*.png) from the real program on a private
# 1366x768 virtual screen:
#   tools/screenshots.sh [ZEMLOK_BINARY]     (default: build/ui/zemlok)
# Re-run it after a change to the tag's looks; unchanged pictures stay byte-identical.
set -euo pipefail
shopt -s extglob
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
binary=$(realpath "${1:-$src/build/ui/zemlok}")
[[ -x $binary ]] || { echo "screenshots: no program at $binary (build first: ./dev.sh test)" >&2; exit 1; }

if [[ ${ZEMLOK_SHOTS_SCREEN:-} != private ]]; then
  exec "$src/tests/with-xvfb.sh" 1366x768 env ZEMLOK_SHOTS_SCREEN=private "$0" "$binary"
fi

# shellcheck source=tools/shots.sh
source "$src/tools/shots.sh"
trap shots_cleanup EXIT
out=$src/docs
mkdir -p "$out"

shots_start "$binary" 04
splash=$(shots_wait_windows 1)
sleep 0.5  # the splash's labels paint after the window maps; the first poll is 2 s away
shots_crop "$out/splash.png" 16 "$splash"

shots_wait_tag
shots_crop_tag "$out/tag-none.png"

# The menu as it first opens; then its first item, "Tag on Green", is checked
# with the keyboard so that the green level shows the tag instead of hiding it.
menu=$(shots_open_menu)
shots_crop "$out/menu.png" 16 "$menu"
xdotool key Down Return
shots_wait_windows 1 >/dev/null
# Off the tag, so that no tooltip opens over the pictures of the levels.
xdotool mousemove 0 0

for level in Grn Yel Red Flr; do
  shots_mark "$level"
  shots_expect "${shots_level_color[$level]}"
  case $level in
    Grn) name=green ;; Yel) name=warning ;; Red) name=alert ;; Flr) name=failure ;;
  esac
  shots_crop_tag "$out/tag-$name.png"
done

# The pointer rests on the tag, away from its corner: the tooltip names the
# markers behind the level shown (alert), not those below it.
shots_mark none
for job in backup disk-space; do "$src/dist/zemlok-mark" "$shots_dir" "$job" Red; done
"$src/dist/zemlok-mark" "$shots_dir" build Yel
shots_expect "${shots_level_color[Red]}"
read -r x y w h <<<"$shots_tag"
# The menu's right click left the pointer in the middle: it must move to rest.
xdotool mousemove $((x + w / 3)) $((y + h / 2)) sleep 0.2 mousemove $((x + w / 2)) $((y + h / 2))
frame=$(shots_wait_windows 2)
sleep 0.5  # let the tooltip paint
shots_crop "$out/tooltip.png" 16 "$frame"
xdotool mousemove $((x - w)) $((y - h))
shots_wait_windows 1 >/dev/null  # the tooltip gone, before the next picture

# Its directory deleted: the tag cannot see, and shows it in stripes.
unseen() {
  local x y i
  rm -rf "$shots_dir"
  read -r x y < <(shots_corner_pixel)
  for ((i = 0; i < shots_timeout * 10; i++)); do
    [[ $(shots_pixel "$x" "$y") == '#'@(000000|FFFFFF) ]] && break
    sleep 0.1
  done
  ((i < shots_timeout * 10)) || shots_fail "the tag does not show that it cannot see"
}
unseen
shots_crop_tag "$out/tag-unseen.png"
mkdir "$shots_dir"
shots_expect "${shots_level_color[none]}"
shots_close

# With --symbols, every look side by side: no marker, the four levels, and
# "cannot see".
shots_cleanup
shots_start "$binary" 04 --symbols
shots_wait_tag
shots_open_menu >/dev/null
xdotool key Down Return
shots_wait_windows 1 >/dev/null
xdotool mousemove 0 0
signs=()
for level in none Grn Yel Red Flr; do
  shots_mark "$level"
  shots_expect "${shots_level_color[$level]}"
  shots_crop "$shots_scratch/sign-$level.png" 8 "$shots_tag"
  signs+=("$shots_scratch/sign-$level.png")
done
unseen
shots_crop "$shots_scratch/sign-unseen.png" 8 "$shots_tag"
convert "${signs[@]}" "$shots_scratch/sign-unseen.png" +append -strip "$out/tag-symbols.png"
mkdir "$shots_dir"
shots_expect "${shots_level_color[none]}"
shots_close

# Two monitors of unequal heights, the primary on the left: "04" at the
# primary monitor's bottom right (the inner edge), "04 --monitor=desktop" at
# the bottom right of everything, which falls to the shorter monitor's since
# no monitor shows the screen's own corner. The whole screen, halved, with
# the monitors outlined and named and the strip no monitor shows shaded.
shots_cleanup
xsetroot -solid '#2F3B45'
xrandr --setmonitor '*LEFT' 800/200x768/192+0+0 none
xrandr --setmonitor RIGHT 566/141x600/150+800+0 none
shots_start "$binary" 04
(cd "$shots_dir" && HOME=$shots_scratch exec "$binary" 04 --monitor=desktop) &
desktop_pid=$!
shots_mark Red
# Each tag's fill point: 04 on LEFT (680,688 120x80), the desktop's on RIGHT (1282,544 84x56).
for ((i = 0; i < shots_timeout * 10; i++)); do
  [[ $(shots_pixel 780 714) == '#FF0000' && $(shots_pixel 1352 562) == '#FF0000' ]] && break
  sleep 0.1
done
((i < shots_timeout * 10)) || shots_fail "the two tags do not show red on their monitors"
import -window root "$shots_scratch/root.png"
convert "$shots_scratch/root.png" \
  -fill '#00000099' -draw 'rectangle 800,600 1365,767' \
  -fill none -stroke '#FFFFFF' -strokewidth 3 -draw 'rectangle 1,1 798,766' -draw 'rectangle 801,1 1364,598' \
  -stroke none -fill '#FFFFFF' -font DejaVu-Sans -pointsize 28 \
  -annotate +24+48 'LEFT (primary)' -annotate +824+48 'RIGHT' -annotate +824+700 'no monitor' \
  -pointsize 22 -annotate +420+640 'zemlok 04' -annotate +930+520 'zemlok 04 --monitor=desktop' \
  -resize 50% -strip "$out/monitors.png"
kill "$desktop_pid" 2>/dev/null || true
shots_close
wait "$desktop_pid" 2>/dev/null || true
# The Waybar module of "In your panel or monitoring" under headless sway,
# showing an alert: its end-to-end test leaves the picture (as root only, who
# can make the account sway runs as).
if ((EUID == 0)); then
  ZEMLOK_SWAY_NO_BAR=1 ZEMLOK_WAYBAR_PICTURE=$out/waybar.png \
    "$src/tests/with-wm.sh" sway "$src/tests/e2e/feed_in_waybar.sh" "$binary" >/dev/null
fi
ls -1 "$out"/*.png

