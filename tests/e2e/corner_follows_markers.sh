#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tag's corner follows the marker files: the highest level present wins,
# a removed marker gives way to the next one, and a green level hides the tag
# while "Tag on Green" is unchecked (its initial state).
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

# tag_shows STATE: "hidden", or the colour the corner shows.
tag_shows() {
    if [[ $1 == hidden ]]; then
        is_unmapped "$(tag_window "$TAG_PID")"
    else
        corner_is "$TAG_PID" "$1"
    fi
}

start_tag 02
wait_for 6 "the tag in the top-right corner" has_geometry "$TAG_PID" "$(tag_geometry 02 10)"

# Each step changes the directory, then the tag must show the state within a few polls.
steps=(
    ":|$SILVER"
    "touch a.Red|$RED"
    "touch b.Flr|$MAGENTA"
    "rm b.Flr|$RED"
    "touch c.Grn; rm a.Red|hidden"
    "rm c.Grn|$SILVER"
)
for step in "${steps[@]}"; do
    change=${step%|*} state=${step#*|}
    (cd "$WORK" && eval "$change")
    wait_for 4 "after '$change' the tag shows $state" tag_shows "$state"
    note "$change -> $state"
done
alive "$TAG_PID" || fail "zemlok ended by itself"
