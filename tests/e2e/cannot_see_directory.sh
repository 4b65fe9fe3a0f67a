#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A tag that cannot see its directory says so at a glance (black and white
# stripes in its corner, whatever the filters say) and in the first line of
# its tooltip, heals once it can see again, and a switch-mode instance hands
# nothing over meanwhile. Run as the directory's owner, not as root (who
# reads through mode 000); the tooltip is read as a screen reader reads it.
# Prints how long each took: to "not seen", and back to the true level.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/lib/atspi.sh
source "$(dirname "$0")/lib/atspi.sh"
u=''  # test_user names it
test_user u u
private_copy
atspi_start "$u"
trap 'status=$?; atspi_stop; (exit $status); cleanup' EXIT

# dir NAME: a directory of the owner's under a parent of the owner's.
dir() {
    local d=$SCRATCH/$1/status
    mkdir -p "$d"
    chown -R "$u:" "$SCRATCH/$1"
    echo "$d"
}
# timed WHAT SECONDS COMMAND...: waits for COMMAND, then says how long it took.
timed() {
    local what=$1 start
    start=$(now_ms)
    wait_for "$2" "$what" "${@:3}"
    note "$what: $(($(now_ms) - start)) ms"
}

# Each tag shows red first; the directory is then taken from it.
unreadable=$(dir unreadable) deleted=$(dir deleted) searchonly=$(dir searchonly)
for d in "$unreadable" "$deleted" "$searchonly"; do as_user "$u" touch "$d/a.Red"; done
start_as "$u" "$unreadable" 01
t_unreadable=$TAG_PID
start_as "$u" "$deleted" 02
t_deleted=$TAG_PID
start_as "$u" "$searchonly" 03
t_searchonly=$TAG_PID
# Unreadable from the start, and started in a directory deleted already
# (its path known from $PWD, as a shell passes it on).
startunreadable=$(dir startunreadable)
as_user "$u" touch "$startunreadable/b.Red"
chmod 000 "$startunreadable"
start_as "$u" "$startunreadable" 04
t_start=$TAG_PID
for t in "$t_unreadable" "$t_deleted" "$t_searchonly"; do
    wait_for 8 "tag $t shows red" corner_is "$t" "$RED"
done
wait_for 8 "a tag started in an unreadable directory shows that it cannot see" corner_unseen "$t_start"
wait_for 8 "its tooltip says why" tooltip_says "$t_start" "Cannot read $startunreadable: permission denied (since "
[[ $(tag_name "$t_start") == "ZemLok, bottom right: cannot see — Cannot read $startunreadable: permission denied (since "* ]] ||
    problems+=("a screen reader is not told that the tag cannot see: $(tag_name "$t_start")")

# Mode 000 while it runs.
chmod 000 "$unreadable"
timed "unreadable: not seen" 3 corner_unseen "$t_unreadable"
wait_for 5 "unreadable: the tooltip says so" tooltip_says "$t_unreadable" "Cannot read $unreadable: permission denied (since "
tooltip_says "$t_unreadable" "As last read: 1 marker in $unreadable:" ||
    problems+=("unreadable: the tooltip lost the markers last read: $(tag_tooltip "$t_unreadable")")
chmod 755 "$unreadable"
timed "unreadable: back to red" 3 corner_is "$t_unreadable" "$RED"

# Deleted, and made again by its owner.
rm -rf "$deleted"
timed "deleted: not seen" 3 corner_unseen "$t_deleted"
wait_for 5 "deleted: the tooltip says so" tooltip_says "$t_deleted" "$deleted was deleted at "
as_user "$u" mkdir "$deleted"
as_user "$u" touch "$deleted/c.Flr"
timed "made again: its failure shows" 3 corner_is "$t_deleted" "$MAGENTA"
as_user "$u" touch "$deleted/ZemLok.Eop"
wait_for 5 "made again: its ZemLok.Eop ends the tag" ended "$t_deleted"

# Search but no read permission: not seen, but its close signal is obeyed.
chmod 100 "$searchonly"
timed "search only: not seen" 3 corner_unseen "$t_searchonly"
touch "$searchonly/ZemLok.Eop"
wait_for 5 "search only: ZemLok.Eop ends the tag" ended "$t_searchonly"
expect_clean_exit "$t_searchonly"
note "search only: ZemLok.Eop obeyed"

# Readable at last: the tag started blind shows the truth.
chmod 755 "$startunreadable"
timed "started unreadable: red once readable" 3 corner_is "$t_start" "$RED"

# A switch-mode instance hands nothing over on what it cannot see, says so
# once, and hands over once it sees again.
chain=$(dir switch)
chain_links "$chain"
start_as "$u" "$chain" SWX
t_sw=$TAG_PID
sleep 3
chmod 000 "$chain"
touch "$chain/d.Red"
holds 3 "a blind switch-mode instance stays" alive "$t_sw"
grep -q "no hand-over until it can be seen" "${LOG_OF[$t_sw]}" ||
    problems+=("switch mode said nothing of its blindness: $(cat "${LOG_OF[$t_sw]}")")
chmod 755 "$chain"
wait_for 8 "seen again, it hands over to SW3" ended "$t_sw"
settles "$(dir_id "$chain")" SW3 8 || problems+=("after the hand-over: $(zemloks_at "$(dir_id "$chain")")")

# Started in a deleted directory: not seen until its owner makes it again.
vanished=$(dir gone)
(cd "$vanished" && rmdir "$vanished" && exec "${DROPPED[@]}" env PWD="$vanished" "$ZEMLOK" 03) >>"$SCRATCH/gone.log" 2>&1 &
t_gone=$!
STARTED+=("$t_gone")
wait_for 8 "started in a deleted directory: not seen" corner_unseen "$t_gone"
as_user "$u" mkdir "$vanished"
as_user "$u" touch "$vanished/e.Red"
timed "made: red" 3 corner_is "$t_gone" "$RED"

no_zombies
problems_fail
note "a tag that cannot see says so, and heals"
