#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a screen reader reads of the tag over AT-SPI: a name that says the
# corner, the level and the markers behind it, kept current, also while the
# tag is hidden; an event it speaks on every change of level, the name's
# before the description's; the tooltip's lines as the description, as plain
# text; a marker's name escaped as the tooltip escapes it (stacked combining
# marks too); no splash left in the tree; and the menu's items.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/lib/atspi.sh
source "$(dirname "$0")/lib/atspi.sh"
atspi_start ""  # as root
trap 'status=$?; atspi_stop; (exit $status); cleanup' EXIT

named() { [[ $(tag_name "$1") == "$2" ]]; }
heard() { grep -qF -- "$2" "$1"; }

touch "$WORK/a.Red" "$WORK/b.Red"
start_tag 04
wait_for 10 "the tag's name says corner, level and markers: $(tag_name "$TAG_PID")" \
    named "$TAG_PID" "ZemLok, bottom right: alert — 2 markers: a.Red, b.Red"
tooltip_says "$TAG_PID" "2 markers in $WORK:" ||
    problems+=("the description is not the tooltip's text: $(tag_tooltip "$TAG_PID")")
# The splash went with the first poll: none of its lines is read beside the tag.
tree=$(accessible_tree "$TAG_PID")
! grep -qE 'ZemLok 1\.0|Status tag for marker files|Right click for the menu' <<<"$tree" ||
    problems+=("the hidden splash is still in the tree: $tree")

# Each change of level is heard while the tag has no focus: a rise, and a
# fall to a marker whose name would otherwise read as something else.
events=$SCRATCH/events
accessible_events 20 "$TAG_PID" >"$events" &
listener=$!
wait_for 5 "the listener is ready" heard "$events" ready
touch "$WORK/c.Flr"
failure="ZemLok, bottom right: failure — 1 marker: c.Flr"
wait_for 5 "a rise to failure is heard: $(cat "$events")" heard "$events" "$failure"
grep -F -- "$failure" "$events" | grep -q 'object:property-change:accessible-name' ||
    problems+=("no name change was raised for the rise: $(cat "$events")")
# The name first: a reader that speaks the description's change would read it
# beside the old level's name.
first=$(grep -m1 -oE '^object:property-change:accessible-(name|description)' "$events" || true)
[[ $first == *-name ]] || problems+=("the first change heard is not the name's: $(cat "$events")")
rm "$WORK/c.Flr" "$WORK/a.Red" "$WORK/b.Red"
touch "$WORK/"$'x\x01\u202ey.Red'
escaped='ZemLok, bottom right: alert — 1 marker: x\x01\xE2\x80\xAEy.Red'
wait_for 5 "a fall to alert is heard, its name escaped: $(cat "$events")" heard "$events" "$escaped"
rm "$WORK/"*.Red
wait_for 5 "no markers: $(tag_name "$TAG_PID")" named "$TAG_PID" "ZemLok, bottom right: no markers"
# Marks stacked on one letter: four are read, the rest escaped.
touch "$WORK/"$'a\u0301\u0301\u0301\u0301\u0301\u0301b.Red'
stacked=$'ZemLok, bottom right: alert \u2014 1 marker: a\u0301\u0301\u0301\u0301\\xCC\\x81\\xCC\\x81b.Red'
wait_for 5 "a name's stacked marks are escaped: $(cat "$events")" heard "$events" "$stacked"
rm "$WORK/"*.Red
wait_for 5 "no markers again: $(tag_name "$TAG_PID")" named "$TAG_PID" "ZemLok, bottom right: no markers"
kill "$listener" 2>/dev/null || true

# The menu is read item by item as the keyboard moves through it (a popup
# is no child of the application: what is heard is its items' focus).
accessible_events 8 "$TAG_PID" >"$events" &
wait_for 5 "the listener is ready" heard "$events" ready
open_menu "$TAG_PID"
for _ in 1 2 3 4 5 6 7; do xdotool key Down; done
for item in "Tag on Green" "Tag on Warning" "Tag on Alert(s)" "Tag on Failure" "Zoom Tag Out" "Close this Tag"; do
    within 3 grep -qP "^object:state-changed:focused\t(check )?menu item\t\Q$item\E$" "$events" ||
        problems+=("the menu item \"$item\" is not heard: $(cat "$events")")
done
xdotool key Escape

# Hidden on green (the menu's default), the tag is read at its level still.
touch "$WORK/g.Grn"
wait_for 5 "green hides the tag" tag_shows "$TAG_PID" hidden
within 5 named "$TAG_PID" "ZemLok, bottom right: green — 1 marker: g.Grn" ||
    problems+=("the hidden tag's name does not say green: $(tag_name "$TAG_PID")")

problems_fail
note "the tag is heard: its name, its changes and its menu"
