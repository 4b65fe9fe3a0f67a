#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Under a real window manager (started by with-wm.sh, four workspaces): the
# tags take exact corners undecorated, carry the hints that keep them on every
# workspace and out of the taskbar, never take the focus from the window the
# user works in, stay above it, and keep their menu. A switch-mode instance
# never shows a taskbar button, not even for its splash.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
# A command of this script that fails outside a check names itself.
trap 'fail "line $LINENO: $BASH_COMMAND"' ERR
wmctrl -m >/dev/null 2>&1 || fail "no window manager runs; start this through with-wm.sh"
note "window manager: $(wmctrl -m | sed -n 's/^Name: //p')"

# The window the user works in, focused before any tag appears.
xterm -geometry 80x24+400+200 -T user-terminal 2>/dev/null &
STARTED+=($!)
terminal=
terminal_is_active() {
    local active
    active=$(xdotool getactivewindow 2>/dev/null) || return 1
    [[ $(xdotool getwindowname "$active" 2>/dev/null) == user-terminal ]] || return 1
    terminal=${terminal:-$active}
}
wait_for 10 "the terminal has the focus" terminal_is_active

declare -A pid_of
for arg in 01 02 03 04; do
    start_tag "$arg"
    pid_of[$arg]=$TAG_PID
done

# The switch-mode instance shows its splash, already marked off the taskbar, then hides.
start_tag SW3
switcher=$TAG_PID
splash_mapped() { local w; w=$(tag_window "$switcher") && is_mapped "$w"; }
wait_for 6 "the switch-mode splash shows" splash_mapped
desktop_tag_hints "$(tag_window "$switcher")" || fail "the switch-mode splash is listed like a normal window"

for arg in 01 02 03 04; do
    wait_for 15 "tag $arg in its corner" has_geometry "${pid_of[$arg]}" "$(tag_geometry "$arg" 10)"
    wid=$(tag_window "${pid_of[$arg]}")
    desktop_tag_hints "$wid" || fail "tag $arg lacks a hint"
    # A frame would move the client off the exact corner or show a border there.
    read -r _ _ w h < <(window_geometry "$wid")
    [[ $(xwininfo -id "$wid" -frame | awk '/^ *Width:/ { print $2 }') == "$w" ]] ||
        fail "tag $arg is decorated by the window manager"
done
wait_for 6 "the switch-mode instance hides after its first poll" is_unmapped "$(tag_window "$switcher")"
alive "$switcher" || fail "the switch-mode instance ended"
terminal_is_active || fail "a tag took the focus when it appeared"
note "four tags placed with their hints; the terminal keeps the focus"

# corners_are COLOUR: every tag shows COLOUR at its fill point and on its screen-corner pixel.
corners_are() {
    local arg
    screenshot
    for arg in 01 02 03 04; do
        local wid x y w h px py
        wid=$(tag_window "${pid_of[$arg]}") && is_mapped "$wid" || return 1
        read -r x y w h < <(window_geometry "$wid")
        read -r px py < <(fill_point "$arg" "$w" "$h")
        [[ $(pixel_at $((x + px)) $((y + py))) == "$1" ]] || return 1
    done
    [[ $(pixel_at 0 0) == "$1" && $(pixel_at $((SCREEN_W - 1)) 0) == "$1" ]] &&
        [[ $(pixel_at 0 $((SCREEN_H - 1))) == "$1" && $(pixel_at $((SCREEN_W - 1)) $((SCREEN_H - 1))) == "$1" ]]
}
wait_for 4 "silver corners on the first workspace" corners_are "$SILVER"

touch "$WORK/a.Red"
wait_for 4 "the corners turn red" corners_are "$RED"
terminal_is_active || fail "a colour change took the focus"

on_desktop() { [[ $(xprop -root _NET_CURRENT_DESKTOP | awk '{ print $3 }') == "$1" ]]; }
wmctrl -s 2
wait_for 3 "the third workspace is current" on_desktop 2
wait_for 3 "the tags stay on the third workspace" corners_are "$RED"
touch "$WORK/b.Flr"
wait_for 4 "the corners turn magenta on the third workspace" corners_are "$MAGENTA"
wmctrl -s 0
wait_for 3 "the first workspace is current" on_desktop 0
wait_for 3 "the tags are magenta on the first workspace" corners_are "$MAGENTA"
note "silver and red on workspace 1, red and then magenta on workspace 3, magenta back on 1"

# The terminal raised over the bottom-right tag stays below it.
wmctrl -i -r "$terminal" -e "0,$((SCREEN_W - 300)),$((SCREEN_H - 250)),-1,-1"
wmctrl -i -a "$terminal"
wait_for 3 "the terminal is active after raising it" terminal_is_active
wait_for 3 "the tag stays above the raised terminal" corners_are "$MAGENTA"

# A dodge and the tag's return leave the focus where it was.
tag04=$(tag_window "${pid_of[04]}")
xdotool mousemove $((SCREEN_W - 1)) $((SCREEN_H - 1))
wait_for 2 "tag 04 steps aside" is_unmapped "$tag04"
xdotool mousemove $((SCREEN_W / 2)) 100
wait_for 4 "tag 04 comes back" is_mapped "$tag04"
wait_for 3 "tag 04 is magenta again in its corner" corners_are "$MAGENTA"
[[ $(window_geometry "$tag04") == "$(tag_geometry 04 10)" ]] || fail "tag 04 came back elsewhere: $(window_geometry "$tag04")"
# Window managers drop a withdrawn window's states: the tag asks for them again.
desktop_tag_hints "$tag04" || fail "tag 04 came back without its hints"
terminal_is_active || fail "the tag took the focus when it came back"
note "dodge and return; the terminal keeps the focus"

# The menu opens; its last item, "Close this Tag", ends the tag.
open_menu "${pid_of[04]}"
read -r x y w h < <(window_geometry "$(menu_window "${pid_of[04]}")")
xdotool mousemove $((x + w / 2)) $((y + h - 10)) click 1
wait_for 3 "'Close this Tag' ends the tag" ended "${pid_of[04]}"
expect_clean_exit "${pid_of[04]}"
for arg in 01 02 03; do alive "${pid_of[$arg]}" || fail "tag $arg ended with tag 04"; done
note "menu opened; 'Close this Tag' ended tag 04 alone"
