#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tag's corner follows the marker files: the highest level present wins,
# a removed marker gives way to the next one, and a green level hides the tag
# while "Tag on Green" is unchecked (its initial state).
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

start_tag 02
wait_for 6 "the tag in the top-right corner" has_geometry "$TAG_PID" "$(tag_geometry 02 10)"

# Each step changes the directory, then the tag must show the state within a few polls.
follows "$WORK" "" \
    ":|$SILVER" \
    "touch a.Red|$RED" \
    "touch b.Flr|$MAGENTA" \
    "rm b.Flr|$RED" \
    "touch c.Grn; rm a.Red|hidden" \
    "rm c.Grn|$SILVER"
alive "$TAG_PID" || fail "zemlok ended by itself"
