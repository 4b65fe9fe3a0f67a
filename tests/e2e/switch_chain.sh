#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Switch mode with every companion a link to zemlok: an instance hands over to
# the companion of the current level through the signal files, and the chain
# settles on exactly one instance of the right identity.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

chain_links "$WORK"

# only_instance ARG EXE: exactly one zemlok runs in $WORK, started as EXE with ARG.
only_instance() {
    local lines
    mapfile -t lines < <(instances)
    ((${#lines[@]} == 1)) && [[ ${lines[0]} == *" $WORK/$2 $1" ]]
}

# same_instance PID ARG EXE: that one instance is still the process PID.
same_instance() {
    only_instance "$2" "$3" && [[ $(instances) == "$1 "* ]]
}

# settles_on ARG EXE: the hand-over reaches that companion, the handing-over
# instance ends, and the companion outlives its first watcher tick (3 s after
# its start), so no signal file of its own is left to end it.
settles_on() {
    wait_for 6 "the chain settles on $2 $1" only_instance "$1" "$2"
    local pid
    pid=$(instances | cut -d' ' -f1)
    holds 3.5 "$2 $1 keeps running alone" same_instance "$pid" "$1" "$2"
    note "settled on $2 $1 (pid $pid)"
}

# signals CLEARED WRITTEN...: the hand-over removed CLEARED and left each of
# WRITTEN as an empty file.
signals() {
    [[ ! -e $WORK/$1 ]] || fail "$1 was not cleared"
    shift
    local name
    for name in "$@"; do
        [[ -f $WORK/$name ]] || fail "$name was not written"
        [[ ! -s $WORK/$name ]] || fail "$name is not empty"
    done
}

# A stale signal of the target and a non-empty one of another companion.
echo stale >"$WORK/DerIr3.Eop"
echo stale >"$WORK/DerIr1.Eop"
touch "$WORK/x.Red"
start_tag SW1
settles_on SW3 DerIr3.Exe
signals DerIr3.Eop RevEvu.Eop DerIr1.Eop DerIr2.Eop DerIr4.Eop
! xdotool search --onlyvisible --name '^Zem-Lok\(s\)$' >/dev/null || fail "a switch-mode instance shows a window"

rm "$WORK/x.Red"
settles_on SWX RevEvu.Exe
signals RevEvu.Eop DerIr1.Eop DerIr2.Eop DerIr3.Eop DerIr4.Eop

# Back to the alert companion, whose signal the last hand-over had written.
touch "$WORK/y.Red"
settles_on SW3 DerIr3.Exe
signals DerIr3.Eop RevEvu.Eop DerIr1.Eop DerIr2.Eop DerIr4.Eop

# Its own signal ends the settled companion, and nothing takes over.
touch "$WORK/DerIr3.Eop"
no_instance() { [[ -z $(instances) ]]; }
wait_for 3 "DerIr3.Eop ends the SW3 companion" no_instance
holds 1.5 "no instance starts after the close signal" no_instance
