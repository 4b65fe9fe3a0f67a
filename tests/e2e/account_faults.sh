#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Faults that only show for ordinary users, each instance run by a throwaway
# account with its privileges dropped:
#  - a read-only target signal in a writable directory is still cleared, and
#    the companion it belongs to starts and stays;
#  - a directory that is read-only with a stale target signal, or unreadable,
#    starts nothing until it is mended, then the chain goes on;
#  - another account that can write the shared directory (or its parent)
#    never gets its program run by us: not by dropping a companion in, not by
#    renaming the directory away or removing it and making a new one.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

group=zlteam$$
two_accounts "$group"
runs=$SCRATCH/runs
touch "$runs" && chmod 666 "$runs"

# mkdir_as OWNER MODE DIR
mkdir_as() { mkdir -p "$3" && chown "$1:" "$3" && chmod "$2" "$3"; }


# ---- read-only target signal: A's own 444 DerIr3.Eop in A's directory.
ro_sig=$SCRATCH/ro-signal
mkdir_as "$a" 755 "$ro_sig"
chain_links "$ro_sig"
touch "$ro_sig/x.Red"
as_user "$a" sh -c "touch '$ro_sig/DerIr3.Eop' && chmod 444 '$ro_sig/DerIr3.Eop'"
start_as "$a" "$ro_sig" SW1

# ---- read-only directory with A's stale target signal.
ro_dir=$SCRATCH/ro-dir
mkdir_as "$a" 755 "$ro_dir"
chain_links "$ro_dir"
touch "$ro_dir/x.Red"
as_user "$a" touch "$ro_dir/DerIr3.Eop"
chmod 555 "$ro_dir"
start_as "$a" "$ro_dir" SW1
ro_dir_pid=$TAG_PID

# ---- unreadable directory: a marker appears while A cannot read it.
unread=$SCRATCH/unreadable
mkdir_as "$a" 755 "$unread"
ln -s "$ZEMLOK" "$unread/DerIr3.Exe"
start_as "$a" "$unread" SW1
unread_pid=$TAG_PID

# ---- two accounts in one group. A's chain runs in status/ below three
# parents: team/ (group-writable), sticky/ (world-writable, sticky) and
# shared/, where status/ itself is world-writable (sticky).
shared=$SCRATCH/shared
mkdir "$shared"
chmod 1777 "$shared"
declare -A attack_pid
for parent in "$team" "$sticky" "$shared"; do
    mkdir_as "$a" 755 "$parent/status"
    as_user "$a" touch "$parent/status/x.Grn"
    start_as "$a" "$parent/status" SW1
    attack_pid[$parent]=$TAG_PID
done
chmod 1777 "$shared/status"
recorder "$SCRATCH/prog" "$runs"
chmod 644 "$SCRATCH/prog"

# Every instance has had its first polls once A's chain with the read-only
# signal has handed over; then A's unreadable directory gets a marker.
ro_sig_id=$(dir_id "$ro_sig")
settles "$ro_sig_id" SW3 12 ||
    problems+=("read-only signal: want one SW3 instance, got: $(zemloks_at "$ro_sig_id")")
[[ ! -e $ro_sig/DerIr3.Eop ]] || problems+=("read-only signal: DerIr3.Eop was not removed")
chmod 000 "$unread"
touch "$unread/x.Red"

# B moves in: a program of B's and a warning marker, by three roads.
b_places() { # DIR: B's program as DerIr2.Exe and a warning marker in DIR
    as_user "$b" sh -c "cp '$SCRATCH/prog' '$1/DerIr2.Exe' && chmod 755 '$1/DerIr2.Exe' && touch '$1/a.Yel'"
}
as_user "$b" mv "$team/status" "$team/status.old"
as_user "$b" mkdir "$team/status"
b_places "$team/status"
as_user "$a" rm -rf "$sticky/status"
as_user "$b" mkdir "$sticky/status"
b_places "$sticky/status"
b_places "$shared/status"

# Long enough for several polls of every instance.
end=$(($(now_ms) + 4500))
while (($(now_ms) < end)); do sleep 0.2; done

[[ -z $(runs_of "$runs") ]] || problems+=("B's program ran: $(runs_of "$runs") (uids: a=$(id -u "$a") b=$(id -u "$b"))")
for parent in "${!attack_pid[@]}"; do
    alive "${attack_pid[$parent]}" || problems+=("${parent##*/}: A's SW1 instance ended")
done
said=$(grep -c 'not starting DerIr2.Exe' "${LOG_OF[${attack_pid[$shared]}]}" || true)
((said == 1)) || problems+=("shared: the refusal of B's DerIr2.Exe was said $said times, want once")
alive "$ro_dir_pid" || problems+=("read-only directory: the SW1 instance ended")
only_pid "$(dir_id "$ro_dir")" "$ro_dir_pid" ||
    problems+=("read-only directory: instances: $(zemloks_at "$(dir_id "$ro_dir")")")
only_pid "$(dir_id "$unread")" "$unread_pid" ||
    problems+=("unreadable: want only the SW1 instance, got: $(zemloks_at "$(dir_id "$unread")")")

# Mended: the read-only and the unreadable directory go on to SW3; in the
# shared directory, A's own program replaces B's and runs, once, as A.
chmod 755 "$ro_dir" "$unread"
as_user "$b" rm "$shared/status/DerIr2.Exe"
as_user "$a" sh -c "cp '$SCRATCH/prog' '$shared/status/DerIr2.Exe' && chmod 755 '$shared/status/DerIr2.Exe'"
for d in "$ro_dir" "$unread"; do
    settles "$(dir_id "$d")" SW3 8 ||
        problems+=("${d##*/} mended: want one SW3 instance, got: $(zemloks_at "$(dir_id "$d")")")
done
a_ran() { [[ $(runs_of "$runs") == "$(id -u "$a") SW2" ]]; }
within 8 a_ran || problems+=("shared: A's own DerIr2.Exe: want one run as A, got: $(runs_of "$runs")")

no_zombies
no_strays
problems_fail
note "account faults hold"
