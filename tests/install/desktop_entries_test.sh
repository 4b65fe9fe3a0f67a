#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# install.desktop_entries: the menu entry and the start-at-login examples, run
# unedited by the launchers desktops use (GLib's `gio launch`, as GNOME, Xfce,
# MATE and Cinnamon menus do; `dex`, as i3 and other bare window managers run
# autostart entries), from a launcher working somewhere else: each starts
# its tag in its corner watching ~/status, made when missing, and the README
# uses that folder in every example.
#   desktop_entries_test.sh ZEMLOK_BINARY SOURCE_DIR WITH_XVFB
set -uo pipefail

if [[ ${1:-} == --on-screen ]]; then
  shift
  zemlok=$1 src=$2
  tmp=$(mktemp -d)
  trap 'for p in $(jobs -p); do kill "$p" 2>/dev/null; done; rm -rf "$tmp"' EXIT
  # shellcheck source=tests/install/check.sh
  source "$(dirname "$0")/check.sh"
  # The launchers find `zemlok` on PATH, as an installed one is.
  mkdir "$tmp/bin" "$tmp/elsewhere"
  ln -s "$zemlok" "$tmp/bin/zemlok"
  touch "$tmp/elsewhere/job.Red"

  # The tag's geometry "WxH+X+Y" in corner C on the 1366x768 screen, at the first zoom.
  geometry() {
    case $1 in
      01) echo "204x136+0+0" ;;
      02) echo "204x136+1162+0" ;;
      03) echo "204x136+0+632" ;;
      04) echo "204x136+1162+632" ;;
    esac
  }
  # The pid of the zemlok working in DIR (its helper works in / and is not counted).
  zemlok_in() {
    local cwd
    for cwd in /proc/[0-9]*/cwd; do
      [[ $(readlink "$cwd" 2>/dev/null) == "$1" && $(readlink "${cwd%/cwd}/exe" 2>/dev/null) == "$zemlok" ]] &&
        { p=${cwd#/proc/}; echo "${p%/cwd}"; return 0; }
    done
    return 1
  }
  # The visible tag window of PID stands at GEOMETRY.
  # shellcheck disable=SC2317  # called through poll
  placed() {
    local id
    for id in $(xdotool search --onlyvisible --pid "$1" --name '^Zem-Lok\(s\)$' 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$id")"
      [[ ${WIDTH}x$HEIGHT+$X+$Y == "$2" ]] && return 0
    done
    return 1
  }
  # shellcheck disable=SC2317  # called through poll
  gone() { ! kill -0 "$1" 2>/dev/null; }
  # poll SECONDS COMMAND...
  poll() {
    local n=$(($1 * 10))
    shift
    while ((n-- > 0)); do
      "$@" && return 0
      sleep 0.1
    done
    return 1
  }

  # entry  corner  launcher  ~/status beforehand (none, made: with a marker in it)
  rows=(
    "$src/dist/zemlok.desktop                      04 gio none"
    "$src/dist/zemlok.desktop                      04 dex made"
    "$src/dist/autostart/zemlok-corner-01.desktop  01 gio none"
    "$src/dist/autostart/zemlok-corner-02.desktop  02 dex none"
    "$src/dist/autostart/zemlok-corner-03.desktop  03 gio made"
    "$src/dist/autostart/zemlok-corner-04.desktop  04 dex none"
  )
  i=0
  for row in "${rows[@]}"; do
    read -r entry corner launcher before <<<"$row"
    name="${entry##*/} by $launcher (~/status: $before)"
    home=$tmp/home$((i++))
    mkdir "$home"
    [[ $before == made ]] && mkdir "$home/status" && touch "$home/status/job.Yel"
    case $launcher in
      gio) launch=(gio launch "$entry") ;;
      dex) launch=(dex "$entry") ;;
    esac
    (cd "$tmp/elsewhere" && HOME=$home PATH=$tmp/bin:$PATH "${launch[@]}") >"$tmp/launch.log" 2>&1 ||
      { fail "$name: the launcher failed: $(cat "$tmp/launch.log")"; continue; }
    if ! poll 10 zemlok_in "$home/status" >/dev/null; then
      running=$(for p in $(pgrep -x zemlok); do echo "pid $p in $(readlink "/proc/$p/cwd")"; done)
      fail "$name: no zemlok works in ~/status; running: ${running:-none}"
      continue
    fi
    pid=$(zemlok_in "$home/status")
    if [[ $(stat -c %a "$home/status") != 700 && $before == none ]]; then
      fail "$name: made ~/status with mode $(stat -c %a "$home/status"), not 700"
    elif ! poll 10 placed "$pid" "$(geometry "$corner")"; then
      fail "$name: the tag does not stand at $(geometry "$corner")"
    else
      echo "ok   $name: tag $corner in its corner, watching ~/status"
    fi
    kill "$pid"
    poll 5 gone "$pid" || fail "$name: zemlok $pid did not end on SIGTERM"
  done
  exit $((failures > 0))
fi

zemlok=$1 src=$2 with_xvfb=$3
# shellcheck source=tests/install/check.sh
source "$(dirname "$0")/check.sh"
for tool in gio dex desktop-file-validate; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (./dev.sh installs it)"
done
((failures == 0)) || exit 1

# Nothing for the user to edit: no Path= and no placeholder, and every entry valid.
for entry in "$src"/dist/zemlok.desktop "$src"/dist/autostart/*.desktop; do
  out=$(desktop-file-validate "$entry" 2>&1) && [[ -z $out ]] || fail "desktop-file-validate ${entry##*/}: $out"
  if grep -n -e '^Path=' -e '/path/to' "$entry"; then fail "${entry##*/} still asks for an edit"; fi
done
# Every example of the README names ~/status as the marker folder: each
# zemlok-mark call, each `cd` into a marker folder, and no placeholder.
readme=$src/README.md
# shellcheck disable=SC2016  # $HOME is text to match here
bad=$(grep -nE 'zemlok-mark +[^- ][^ ]* +[a-z]' "$readme" | grep -vE 'zemlok-mark +(~|\$HOME|%h)/status |zemlok-mark DIR ')
[[ -z $bad ]] || fail "README examples that mark elsewhere than ~/status: $bad"
# shellcheck disable=SC2016  # as above
bad=$(grep -nE '^ +(.*&& *)?cd [^ ]' "$readme" | grep -vE 'cd (~|\$HOME)/status|cd build-release')
[[ -z $bad ]] || fail "README examples that work elsewhere than ~/status: $bad"
if grep -nE '/path/to/markers|/some/dir|s\|\^Path=' "$readme"; then fail "the README still has a placeholder folder"; fi

"$with_xvfb" 1366x768 "$0" --on-screen "$zemlok" "$src" || failures=$((failures + 1))
exit $((failures > 0))
