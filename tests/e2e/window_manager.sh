#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Under a real window manager or compositor (started by with-wm.sh, which
# names it in ZEMLOK_WM), as a user sees it: a terminal holds the keyboard
# focus; tags 01 and 04 and a switch-mode instance start. Every key typed
# while they show their splash, appear, change colour, step aside and come
# back, and zoom must reach the terminal. The splashes stand in the middle of
# the screen; the tags stand exactly in their corners over any panel there,
# untouched by the manager (not tiled, framed, listed or shadowed), on the
# third workspace too, above a window focused over them, and their menu
# works from the keyboard.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
# A command of this script that fails outside a check names itself.
trap 'fail "line $LINENO: $BASH_COMMAND"' ERR
wm=${ZEMLOK_WM:?start this through with-wm.sh}
note "window manager: $wm ($(wmctrl -m 2>/dev/null | sed -n 's/^Name: //p'))"

# Under sway the X root holds no picture: the compositor's own screenshot.
if [[ $wm == sway ]]; then
    screenshot() {
        SHOT=$SCRATCH/screen.png
        grim "$SHOT"
    }
fi

# The window the user works in: whatever reaches it lands in $typed.
typed=$SCRATCH/typed
xterm -geometry 80x24+400+200 -T user-terminal -e sh -c "stty -echo; cat >$typed" 2>/dev/null &
STARTED+=($!)
terminal=
terminal_is_active() {
    local active
    active=$(xdotool getactivewindow 2>/dev/null) || return 1
    [[ $(xdotool getwindowname "$active" 2>/dev/null) == user-terminal ]] || return 1
    terminal=${terminal:-$active}
}
wait_for 10 "the terminal has the focus" terminal_is_active
before=$(window_geometry "$terminal")

# types WORD: types WORD and Return to whatever has the focus; the terminal
# must receive all of it.
keys_reach_terminal() { grep -qx "$1" "$typed"; }
types() {
    xdotool type --delay 20 "$1"
    xdotool key Return
    wait_for 4 "'$1' typed at the keyboard reaches the terminal" keys_reach_terminal "$1"
}

# What the manager lists (taskbars, pagers and switchers read this) and, for
# the tiling ones, what it arranges. sway's XWayland lists every X window;
# its own tree is what it manages (and lists to taskbars).
unmanaged() {
    case $wm in
        i3) ! i3-msg -t get_tree | grep -q "\"window\":$1[,}]" || return 1 ;;
        sway) ! swaymsg -t get_tree | grep -q "\"window\": $1[,}]"; return ;;
    esac
    unlisted "$1"
}

# The state a task manager or window switcher would flag the window by.
wants_attention() { xprop -id "$1" _NET_WM_STATE | grep -q _NET_WM_STATE_DEMANDS_ATTENTION; }

touch "$WORK/a.Red"
# Typed while the splashes show and the tags appear.
xdotool type --delay 300 splashandfirstshow &
typist=$!
# Each splash stands in the middle of the screen for two seconds; they start
# one after the other, so that a loaded machine still catches each.
readonly SPLASH="$(((SCREEN_W - 157) / 2)) $(((SCREEN_H - 80) / 2)) 157 80"
declare -A pid_of
for arg in 01 04 SW3; do
    start_tag "$arg"
    pid_of[$arg]=$TAG_PID
    wait_for 15 "the splash of $arg in the middle of the screen" has_geometry "${pid_of[$arg]}" "$SPLASH"
    unmanaged "$(tag_window "${pid_of[$arg]}")" || fail "the window manager took over the splash of $arg"
done
for arg in 01 04; do
    wait_for 10 "tag $arg in its corner" has_geometry "${pid_of[$arg]}" "$(tag_geometry "$arg" 10)"
    wid=$(tag_window "${pid_of[$arg]}")
    ! wants_attention "$wid" || fail "tag $arg asks for attention"
    unmanaged "$wid" || fail "the window manager took over tag $arg"
done
wait "$typist"
xdotool key Return
wait_for 4 "keys typed during the splash reach the terminal" keys_reach_terminal splashandfirstshow
wait_for 6 "the switch-mode instance hides after its first poll" is_unmapped "$(tag_window "${pid_of[SW3]}")"
alive "${pid_of[SW3]}" || fail "the switch-mode instance ended"
[[ $(window_geometry "$terminal") == "$before" ]] ||
    fail "the terminal was moved or resized from $before to $(window_geometry "$terminal")"
note "splashes centred, tags in their corners; the terminal kept its place and every key"

# corners_are COLOUR: both tags show COLOUR at their fill point and on their
# screen-corner pixel (over a panel or bar there).
corners_are() {
    local arg wid x y w h px py
    screenshot
    for arg in 01 04; do
        wid=$(tag_window "${pid_of[$arg]}") && is_mapped "$wid" || return 1
        read -r x y w h < <(window_geometry "$wid")
        read -r px py < <(fill_point "$arg" "$w" "$h")
        [[ $(pixel_at $((x + px)) $((y + py))) == "$1" ]] || return 1
    done
    [[ $(pixel_at 0 0) == "$1" && $(pixel_at $((SCREEN_W - 1)) $((SCREEN_H - 1))) == "$1" ]]
}
wait_for 4 "red corners" corners_are "$RED"
touch "$WORK/b.Flr"
wait_for 4 "the corners turn magenta" corners_are "$MAGENTA"
types colourchange

workspace() {
    case $wm in
        i3) i3-msg -q workspace "$1" ;;
        sway) swaymsg -q workspace "$1" ;;
        *) wmctrl -s $(($1 - 1)) ;;
    esac
}
workspace 3
wait_for 3 "the tags stay on the third workspace" corners_are "$MAGENTA"
rm "$WORK/b.Flr"
wait_for 4 "the corners turn red on the third workspace" corners_are "$RED"
workspace 1
wait_for 3 "the terminal has the focus again on the first workspace" terminal_is_active
wait_for 3 "the tags are red on the first workspace" corners_are "$RED"
note "on workspaces 1 and 3"

# The dodge, from the corner pixel itself, and the way back to the same place.
tag04=$(tag_window "${pid_of[04]}")
xdotool mousemove $((SCREEN_W - 1)) $((SCREEN_H - 1))
wait_for 2 "tag 04 steps aside" is_unmapped "$tag04"
xdotool mousemove $((SCREEN_W / 2)) 100
xdotool type --delay 100 backfromdodge &
typist=$!
wait_for 4 "tag 04 comes back" is_mapped "$tag04"
[[ $(window_geometry "$tag04") == "$(tag_geometry 04 10)" ]] || fail "tag 04 came back elsewhere: $(window_geometry "$tag04")"
wait "$typist"
xdotool key Return
wait_for 4 "keys typed while the tag came back reach the terminal" keys_reach_terminal backfromdodge
wait_for 3 "tag 04 is red again in its corner" corners_are "$RED"
! wants_attention "$tag04" || fail "tag 04 asks for attention after its return"
note "dodge and return to the same place; the terminal kept every key"

# Zoom from the menu, by the keyboard: the fifth item is "Zoom Tag Out".
open_menu "${pid_of[04]}"
xdotool key Down Down Down Down Down Return
wait_for 4 "tag 04 zooms out in its corner" has_geometry "${pid_of[04]}" "$(tag_geometry 04 5)"
wait_for 4 "tag 04 is red at its new size" corners_are "$RED"
xdotool mousemove $((SCREEN_W / 2)) 100
types afterzoom
note "zoomed from the menu by the keyboard; the terminal kept the focus"

# A window focused over the corner (reaching past the screen edges, so that
# its own edges and shadow stay clear of the band looked at below) does not
# stay above the tag. Tiling
# managers float it first.
xterm -geometry 60x20 -T cover 2>/dev/null &
STARTED+=($!)
cover_shown() { cover=$(xdotool search --onlyvisible --name '^cover$' | head -n1) && [[ -n $cover ]]; }
wait_for 10 "the covering window shows" cover_shown
read -r x y w h < <(tag_geometry 04 5)
case $wm in
    i3 | sway)
        msg=i3-msg
        [[ $wm == sway ]] && msg=swaymsg
        "$msg" -q "[title=\"^cover\$\"] floating enable, resize set 600 500, move position $((x - 100)) $((y - 100)), focus"
        ;;
    awesome*)
        awesome-client "for _, c in ipairs(client.get()) do if c.name == 'cover' then c.floating = true; c:geometry({x = $((x - 100)), y = $((y - 100)), width = 600, height = 500}); c:raise(); client.focus = c end end"
        ;;
    *)
        wmctrl -r cover -e "0,$((x - 100)),$((y - 100)),600,500"
        wmctrl -a cover
        ;;
esac
covers() { read -r cx cy _ _ < <(window_geometry "$cover") && ((cx < x && cy < y)); }
wait_for 5 "the covering window stands over the corner" covers
wait_for 3 "tag 04 stays above the window focused over it" corners_are "$RED"
# Some managers raise a window's frame to the very top of the stack, above
# windows they do not manage; i3 and awesome let anyone do so with theirs.
frame=$cover
while parent=$(xwininfo -children -id "$frame" | awk '/Parent window id:/ { print $4 }') &&
    [[ $parent != "$(xwininfo -root | awk '/Window id:/ { print $4 }')" ]]; do
    frame=$parent
done
xdotool windowraise "$frame"
wait_for 2 "tag 04 is back above the window raised to the top" corners_are "$RED"

# Nothing of the tag outside its rectangle (a shadow): the band around it
# looks the same with the tag shown and stepped aside.
band() {
    screenshot
    convert "$SHOT" \( +clone -crop "$((w + 16))x16+$((x - 16))+$((y - 16))" \) -delete 0 -depth 8 txt:- | md5sum
    convert "$SHOT" \( +clone -crop "16x${h}+$((x - 16))+$y" \) -delete 0 -depth 8 txt:- | md5sum
}
shown_band=$(band)
xdotool mousemove $((SCREEN_W - 1)) $((SCREEN_H - 1))
wait_for 2 "tag 04 steps aside" is_unmapped "$tag04"
[[ $(band) == "$shown_band" ]] || fail "something is drawn around tag 04 (a shadow or border)"
xdotool mousemove $((SCREEN_W / 2)) 100
wait_for 4 "tag 04 comes back" is_mapped "$tag04"
note "above the focused window, nothing drawn around it"

# "Close this Tag", the last item, from the keyboard.
open_menu "${pid_of[04]}"
xdotool key Up Return
wait_for 3 "'Close this Tag' ends the tag" ended "${pid_of[04]}"
expect_clean_exit "${pid_of[04]}"
alive "${pid_of[01]}" || fail "tag 01 ended with tag 04"
note "'Close this Tag' by the keyboard ended tag 04 alone"
