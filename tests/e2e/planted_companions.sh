#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Another account that shares a directory with A's chain drops a companion
# in, in every way that would once run something as A: a link to a system
# interpreter (with the script it would read), a link to a set-user-ID
# program, a link of its own to A's own companion, and a loop swapping its
# link with one of A's as fast as it can. Each in a group directory (setgid,
# no sticky bit: B may rename A's entries) and in a sticky one. A's SW1
# instance must start nothing, keep running and say why once per reason;
# then A's own script, calling a helper through "$PWD", runs.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

group=zlplant$$
two_accounts "$group"
proofs=$SCRATCH/proofs
mkdir -m 1777 "$proofs"
a_uid=$(id -u "$a")

# A's own programs, outside the shared directories: one that may run, and
# one refused for its modes (group-writable).
recorder "$SCRATCH/a-good" "$proofs/a-good.runs"
recorder "$SCRATCH/a-loose" "$proofs/a-loose.runs"
chown "$a:" "$SCRATCH/a-good" "$SCRATCH/a-loose"
chmod 775 "$SCRATCH/a-loose"
# A root-owned set-user-ID program that leaves a trace when it runs: started
# as "DerIr4.Exe SW4" it creates the file SW4.
install -m 4755 "$(command -v touch)" "$SCRATCH/bin/suid-touch"

# case|what B does in the directory (its working directory)|what the refusal says
rows=(
    "interpreter|ln -s /bin/sh DerIr4.Exe; echo 'id -u >$proofs/\$\$.sh-ran' >SW4|it is a link owned by uid"
    "setuid|ln -s $SCRATCH/bin/suid-touch DerIr4.Exe|it is a link owned by uid"
    "link-to-a|ln -s $SCRATCH/a-good DerIr4.Exe|it is a link owned by uid"
)

declare -A pid_of dir_of says_of
for parent in "$team" "$sticky"; do
    for row in "${rows[@]}"; do
        IFS='|' read -r name make says <<<"$row"
        dir=$parent/$name
        as_user "$a" mkdir "$dir"
        chmod "$(stat -c %a "$parent")" "$dir"
        as_user "$a" touch "$dir/x.Flr"
        start_as "$a" "$dir" SW1
        pid_of[${parent##*/}/$name]=$TAG_PID dir_of[${parent##*/}/$name]=$dir says_of[${parent##*/}/$name]=$says
    done
done

# The swap: A's link to its group-writable program (refused for its modes)
# and B's link to /bin/sh (refused as B's) trade places under one name, in
# the group directory, where B may rename A's entries.
swap=$team/swap
as_user "$a" mkdir "$swap"
chmod 2775 "$swap"
as_user "$a" touch "$swap/x.Flr"
as_user "$a" ln -s "$SCRATCH/a-loose" "$swap/a-link"
as_user "$b" sh -c "cd '$swap' && ln -s /bin/sh b-link && echo 'id -u >$proofs/swap.sh-ran' >SW4"
start_as "$a" "$swap" SW1
pid_of[team/swap]=$TAG_PID dir_of[team/swap]=$swap

# Once the instances poll (their splash is over), B moves in.
sleep 3
for key in "${!says_of[@]}"; do
    IFS='|' read -r _ make _ <<<"$(printf '%s\n' "${rows[@]}" | grep "^${key#*/}|")"
    as_user "$b" sh -c "cd '${dir_of[$key]}' && $make"
done
as_user "$b" sh -c "cd '$swap'; end=\$((\$(date +%s) + 5)); while [ \$(date +%s) -lt \$end ]; do
    mv -T a-link DerIr4.Exe; mv -T DerIr4.Exe a-link; mv -T b-link DerIr4.Exe; mv -T DerIr4.Exe b-link
done 2>/dev/null" &
swapper=$!
STARTED+=("$swapper")

# Several polls of every instance, the swapping included.
end=$(($(now_ms) + 6000))
while (($(now_ms) < end)); do sleep 0.2; done
wait "$swapper" || true

ran=$(cd "$proofs" && ls)
[[ -z $ran ]] || problems+=("something ran: $ran")
for key in "${!pid_of[@]}"; do
    dir=${dir_of[$key]} log=${LOG_OF[${pid_of[$key]}]}
    alive "${pid_of[$key]}" || problems+=("$key: A's SW1 instance ended")
    [[ ! -e $dir/SW4 || $(stat -c %U "$dir/SW4") == "$b" ]] || problems+=("$key: the set-user-ID program ran")
    # Each reason at most once; a planted entry's reason exactly once.
    repeated=$({ grep 'not starting' "$log" || true; } | sort | uniq -d)
    [[ -z $repeated ]] || problems+=("$key: said more than once: $repeated")
    if [[ -n ${says_of[$key]:-} ]]; then
        said=$(grep -c "not starting DerIr4.Exe: ${says_of[$key]} $(id -u "$b")," "$log" || true)
        ((said == 1)) || problems+=("$key: the refusal was said $said times, want once: $(cat "$log")")
    fi
done

# A's own script in the sticky directory finds its helper beside it through
# "$PWD" (it runs in the directory) and runs as A.
dir=$sticky/interpreter
as_user "$b" rm -f "$dir/DerIr4.Exe"
as_user "$a" sh -c "cd '$dir' && cp '$SCRATCH/a-good' helper &&
    printf '#!/bin/sh\nexec \"\$PWD/helper\" \"\$@\"\n' >new && chmod 755 new && mv new DerIr4.Exe"
a_ran() { [[ $(runs_of "$proofs/a-good.runs") == "$a_uid SW4" ]]; }
within 8 a_ran ||
    problems+=("sticky: A's own script: want one run '$a_uid SW4', got '$(runs_of "$proofs/a-good.runs")'")

no_zombies
problems_fail
note "planted companions start nothing"
