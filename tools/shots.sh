# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Drives one real corner tag on the current X display and crops pictures of it.
# Sourced by screenshots.sh (the README's pictures) and demo.sh (`./dev.sh run`
# without a display). Needs bash, xdotool and ImageMagick; callers run with
# `set -euo pipefail` on a private Xvfb screen (tests/with-xvfb.sh).
#
# State between calls: shots_pid (the tag's process), shots_dir (its marker
# directory), shots_corner ("01".."04"), shots_tag (its "X Y W H" once placed),
# shots_scratch (holds shots_dir and, beside it, the screen grabs).

shots_desktop='#3C4650'  # the pictures' desktop: sets off both the navy and the silver half
shots_timeout=15         # seconds to wait for any one change on the screen

declare -A shots_level_color=([none]='#C0C0C0' [Grn]='#008000' [Yel]='#FFFF00' [Red]='#FF0000' [Flr]='#FF00FF')

shots_fail() {
  echo "shots: $*" >&2
  exit 1
}

# The colour of one screen pixel, as #RRGGBB.
shots_pixel() {
  import -window root -crop "1x1+$1+$2" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -n1
}

# The screen pixel at the outer corner of the tag: inside the triangle that the
# tag fills with the level colour.
shots_corner_pixel() {
  local w h
  read -r w h < <(xdotool getdisplaygeometry)
  case $shots_corner in
    01) echo 0 0 ;;
    02) echo $((w - 1)) 0 ;;
    03) echo 0 $((h - 1)) ;;
    04) echo $((w - 1)) $((h - 1)) ;;
  esac
}

# Waits until the tag's outer corner shows COLOR (#RRGGBB).
shots_expect() {
  local want=$1 x y i seen=''
  read -r x y < <(shots_corner_pixel)
  for ((i = 0; i < shots_timeout * 10; i++)); do
    seen=$(shots_pixel "$x" "$y")
    [[ $seen == "$want" ]] && return 0
    kill -0 "$shots_pid" 2>/dev/null || shots_fail "the tag ended while waiting for $want"
    sleep 0.1
  done
  shots_fail "the tag corner shows $seen, not $want, after ${shots_timeout}s"
}

# "X Y W H" of each visible window of the tag's process (the tag, an open menu).
shots_windows() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$shots_pid" 2>/dev/null); do
    (
      eval "$(xdotool getwindowgeometry --shell "$id")"
      echo "$X $Y $WIDTH $HEIGHT"
    )
  done
}

# Waits until the process shows COUNT windows; prints their geometries.
shots_wait_windows() {
  local count=$1 i found
  for ((i = 0; i < shots_timeout * 10; i++)); do
    found=$(shots_windows)
    if [[ -n $found && $(wc -l <<<"$found") -eq $count ]]; then
      echo "$found"
      return 0
    fi
    sleep 0.1
  done
  shots_fail "the tag did not show $count window(s) within ${shots_timeout}s"
}

# Writes FILE: the box around the given "X Y W H" lines with MARGIN pixels
# around it (clipped at the screen's edges), showing the process's visible
# windows on a plain desktop. Xvfb's root is black, which would swallow the
# navy half of the tag, and painting the root does not survive the tag moving.
shots_crop() {
  local file=$1 margin=$2 frame=$3 sw sh
  read -r sw sh < <(xdotool getdisplaygeometry)
  local l=$sw t=$sh r=0 b=0 x y w h
  while read -r x y w h; do
    l=$((x < l ? x : l)) t=$((y < t ? y : t))
    r=$((x + w > r ? x + w : r)) b=$((y + h > b ? y + h : b))
  done <<<"$frame"
  l=$((l > margin ? l - margin : 0)) t=$((t > margin ? t - margin : 0))
  r=$((r + margin < sw ? r + margin : sw)) b=$((b + margin < sh ? b + margin : sh))

  local windows grab=$shots_scratch/screen.png paste=()
  windows=$(shots_windows)
  import -window root "$grab"
  while read -r x y w h; do
    if [[ -n $x ]]; then
      paste+=(\( "$grab" -crop "${w}x$h+$x+$y" +repage \) -geometry "+$((x - l))+$((y - t))" -composite)
    fi
  done <<<"$windows"
  # -strip keeps time stamps out, so an unchanged picture stays byte-identical.
  convert -size "$((r - l))x$((b - t))" "xc:$shots_desktop" "${paste[@]}" -strip "$file"
  rm -f "$grab"
}

# Starts BINARY CORNER [OPTION...] in the background in a fresh marker
# directory, which the tag calls ~/status (its HOME is the scratch
# directory), so that no random path shows in a picture. Not in $(...): the
# state it sets must outlive the call.
shots_start() {
  local binary=$1
  shots_corner=$2
  shots_scratch=$(mktemp -d)
  shots_dir=$shots_scratch/status
  mkdir "$shots_dir"
  (cd "$shots_dir" && HOME=$shots_scratch exec "$binary" "${@:2}") &
  shots_pid=$!
}

# Waits for the first poll to place the tag (silver: no marker yet).
shots_wait_tag() {
  shots_expect "${shots_level_color[none]}"
  shots_tag=$(shots_windows)
}

# Crops the tag's corner of the screen, whether the tag is shown or hidden.
shots_crop_tag() {
  shots_crop "$1" 24 "$shots_tag"
}

# Sets the level of the one job "demo" the way a feeding program should, with
# the installed helper: the new marker appears whole before the old one goes.
# LEVEL is Flr, Red, Yel, Grn or none. Needs $src, the source tree.
shots_mark() {
  "${src:?}/dist/zemlok-mark" "$shots_dir" demo "$1"
}

# Right-clicks the middle of the tag; prints the geometries of tag and menu.
shots_open_menu() {
  local x y w h
  read -r x y w h <<<"$shots_tag"
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 3
  shots_wait_windows 2
}

# Ends every corner tag of the directory with the common close signal, waits
# for this one to go, and removes the signal (the tags never do).
shots_close() {
  local i
  : >"$shots_dir/ZemLok.Eop"
  for ((i = 0; i < shots_timeout * 10; i++)); do
    kill -0 "$shots_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$shots_pid" 2>/dev/null && shots_fail "the tag did not end on ZemLok.Eop"
  wait "$shots_pid" || shots_fail "the tag ended with status $?"
  rm -f "$shots_dir/ZemLok.Eop"
}

# Removes the scratch directory; for an EXIT trap. Ends a tag still running.
shots_cleanup() {
  if [[ -n ${shots_pid:-} ]] && kill -0 "$shots_pid" 2>/dev/null; then
    kill "$shots_pid"
    wait "$shots_pid" 2>/dev/null || true
  fi
  [[ -z ${shots_scratch:-} ]] || rm -rf "$shots_scratch"
}
