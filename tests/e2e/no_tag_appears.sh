#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's and the manual's "If no tag appears", followed against the
# running program: a leftover ZemLok.Eop says why the tag ends; pgrep and pwdx
# tell a running tag and the directory it watches (its helper works in /);
# starting the corner again says which directory's tag holds it. Every line
# of its own on stderr begins with "zemlok:", the word the journal is searched for.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

# start_logged ARG LOG: zemlok ARG in $WORK, its stderr alone in LOG; TAG_PID.
start_logged() {
    (cd "$WORK" && exec "$ZEMLOK" "$1") >>"$SCRATCH/zemlok-out.log" 2>"$2" &
    TAG_PID=$!
    STARTED+=("$TAG_PID")
}

# A leftover close signal: the tag ends about three seconds after its start, and says why.
: >"$WORK/ZemLok.Eop"
start_logged 04 "$SCRATCH/leftover.err"
wait_for 6 "a tag started beside a leftover ZemLok.Eop ends" ended "$TAG_PID"
grep -qxF "zemlok: ZemLok.Eop is in $WORK: the tag ends (remove it to start tags there again)" \
    "$SCRATCH/leftover.err" || fail "the tag ended on ZemLok.Eop without saying so: $(cat "$SCRATCH/leftover.err")"
note "leftover ZemLok.Eop: $(cat "$SCRATCH/leftover.err")"
rm "$WORK/ZemLok.Eop"

# Whether a tag runs, and where: pgrep lists it with its argument, pwdx names
# its directory; its helper (its child) works in /.
start_logged 04 "$SCRATCH/tag.err"
tag=$TAG_PID
wait_for 8 "the tag stands in its corner" has_geometry "$tag" "$(tag_geometry 04 10)"
pgrep -a zemlok | grep -qx "$tag .*zemlok 04" || fail "pgrep -a zemlok does not list the tag: $(pgrep -a zemlok)"
[[ $(pwdx "$tag") == "$tag: $WORK" ]] || fail "pwdx says $(pwdx "$tag"), not $WORK"
helpers=$(pgrep -P "$tag" -x zemlok) || fail "the tag has no helper process"
for helper in $helpers; do
    [[ $(pwdx "$helper") == "$helper: /" ]] || fail "the helper works in $(pwdx "$helper"), not in /"
done
note "pgrep and pwdx: tag $tag in $WORK, helper $helpers in /"

# Which tag holds the corner: the corner started again says so.
start_logged 04 "$SCRATCH/again.err"
wait_for 5 "the corner started again ends" ended "$TAG_PID"
grep -qF "held by the tag for $WORK (process $tag)" "$SCRATCH/again.err" ||
    fail "starting 04 again does not say whose the corner is: $(cat "$SCRATCH/again.err")"

for err in "$SCRATCH"/*.err; do
    if grep -v '^zemlok: ' "$err"; then fail "${err##*/}: a line of zemlok that does not begin with 'zemlok: '"; fi
done
