#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The parts of a tag that can fail besides its directory: its lookout
# process (killed, stopped, killed again and again), the worker threads that
# process starts, /proc, and the limits at start. While a part is missing the
# tag shows that it cannot see; a killed helper is reaped (no zombie), said
# once on stderr and replaced, and a limit at start is one line on stderr and
# exit status 1, never a process without a tag. Run as an unprivileged account.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
u='' v=''  # test_user names them
test_user u u
private_copy

YELLOW=FFFF00
d=$SCRATCH/status
mkdir "$d"
chown "$u:" "$d"
as_user "$u" touch "$d/a.Red"
start_as "$u" "$d" 04
tag=$TAG_PID
log=${LOG_OF[$tag]}
wait_for 8 "the tag shows red" corner_is "$tag" "$RED"
helper_of() { pgrep -P "$1" | head -n1 | grep .; }
helper=$(helper_of "$tag")

# Stopped: not seen within the second's look; continued: the truth again.
kill -STOP "$helper"
wait_for 3 "a stopped helper: not seen" corner_unseen "$tag"
kill -CONT "$helper"
wait_for 3 "continued: red again" corner_is "$tag" "$RED"
note "a stopped helper: not seen, then red again"

# Killed: reaped at once, said once, replaced, and followed as before.
kill -KILL "$helper"
gone() { ! kill -0 "$1" 2>/dev/null; }
wait_for 3 "the killed helper is reaped" gone "$helper"
replaced() { local h; h=$(helper_of "$tag") && [[ $h != "$helper" ]]; }
wait_for 3 "another helper takes its place" replaced
grep -q "the lookout process was killed by SIGKILL; starting another" "$log" ||
    fail "the helper's end was not said: $(cat "$log")"
as_user "$u" touch "$d/b.Yel"
as_user "$u" rm "$d/a.Red"
wait_for 3 "the replaced helper's tag follows the directory" corner_is "$tag" "$YELLOW"
note "a killed helper: reaped, said, replaced"

# Killed again and again: replaced later each time, not seen meanwhile.
for round in 1 2; do
    helper=$(helper_of "$tag")
    kill -KILL "$helper"
    wait_for 3 "round $round: not seen while the helper is being replaced" corner_unseen "$tag"
    wait_for 6 "round $round: replaced again" replaced
done
wait_for 3 "yellow once more" corner_is "$tag" "$YELLOW"
(($(grep -c "the lookout process was killed by SIGKILL" "$log") == 3)) || fail "each end said once: $(cat "$log")"
note "killed again and again: not seen while it waits"

# A worker thread that cannot start (the account at its process limit):
# not seen, tried again every second, the truth once a thread can be had. A
# tag of its own, under a limit that its account's other processes reach.
limit=40
e=$SCRATCH/threads
mkdir "$e"
chown "$u:" "$e"
dropped "$u"
(cd "$e" && exec prlimit --nproc="$limit" "${DROPPED[@]}" "$ZEMLOK" 02) >>"$SCRATCH/threads.log" 2>&1 &
limited_tag=$!
STARTED+=("$limited_tag")
wait_for 8 "the tag under a process limit shows silver" corner_is "$limited_tag" "$SILVER"
fillers=()
while (($(ps -L -u "$u" --no-headers | wc -l) < limit)); do
    "${DROPPED[@]}" sleep 600 &
    fillers+=($!)
done
STARTED+=("${fillers[@]}")
ln -s "$SCRATCH/nowhere" "$e/l.Flr"  # its link is asked about on a worker thread
wait_for 4 "no thread for the helper: not seen" corner_unseen "$limited_tag"
kill "${fillers[@]}"
wait_for 4 "a thread at last: the failure shows" corner_is "$limited_tag" "$MAGENTA"
note "no worker thread: not seen until one can be had"
no_zombies

# Without /proc, a switch-mode instance still hands over.
sw=$SCRATCH/switch
mkdir "$sw"
chain_links "$sw"
chown -R "$u:" "$sw"
dropped "$u"
(cd "$sw" && exec unshare --mount --propagation private sh -c 'umount -l /proc && exec "$@"' sh \
    "${DROPPED[@]}" "$ZEMLOK" SWX) >>"$SCRATCH/noproc.log" 2>&1 &
STARTED+=($!)
noproc=$!
sleep 3
as_user "$u" touch "$sw/x.Red"
wait_for 8 "without /proc the instance hands over" ended "$noproc"
settles "$(dir_id "$sw")" SW3 8 || fail "without /proc: $(zemloks_at "$(dir_id "$sw")"); $(cat "$SCRATCH/noproc.log")"
note "without /proc: handed over"

# Limits at start: one line naming what, and exit status 1, at once. As an
# account with no process yet, since the limit on processes counts them all.
test_user v v
dropped "$v"
limited() { # limited WHAT PRLIMIT_OPTION TEXT
    local out status=0
    out=$(cd "$d" && timeout 20 prlimit "$2" "${DROPPED[@]}" "$ZEMLOK" 01 2>&1) || status=$?
    ((status == 1)) || fail "$1: exit status $status, not 1: $out"
    [[ $(grep -c '^zemlok: ' <<<"$out") == 1 && $out == *"$3"* ]] || fail "$1: not one line naming it: $out"
    note "$1: $out"
}
limited "12 open files" --nofile=12 "files may be open at once"
limited "one process" --nproc=1 "cannot start the lookout process"
limited "three processes" --nproc=3 "cannot start a thread"
