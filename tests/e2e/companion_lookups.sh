#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What A's script companion finds by name where B can write too: the module
# its interpreter loads and the program `#!/usr/bin/env python3` runs. In a
# group directory and in a sticky one, B puts a json.py beside A's Python
# companion and a python3 of its own in the directory, which an empty PATH
# entry (what PATH=$X:$PATH gives with X unset) names. Only A's code may run,
# and A's instance names the PATH entry it left out.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

group=zllook$$
two_accounts "$group"
proofs=$SCRATCH/proofs
mkdir -m 1777 "$proofs"
a_uid=$(id -u "$a")

# A's companion records its uid, the directory it ran in and what the json
# it imported made of its argument; B's files leave a proof when they run.
companion() {
    printf '#!%s\nimport json, os, sys\n' "$1"
    printf 'name = "%s/a-" + os.path.basename(os.getcwd()) + "-" + str(os.getuid())\n' "$proofs"
    printf 'open(name, "w").write(json.dumps(sys.argv[1:]))\n'
}
declare -A pid_of
for parent in "$team" "$sticky"; do
    for kind in direct env; do
        dir=$parent/$kind-${parent##*/}
        as_user "$a" mkdir "$dir"
        chmod "$(stat -c %a "$parent")" "$dir"
        as_user "$b" sh -c "cd '$dir' &&
            echo 'import os; open(\"$proofs/json-\" + str(os.getuid()), \"w\").close()' >json.py &&
            printf '#!/bin/sh\nid -u >$proofs/python3-\$\$\n' >python3 && chmod 755 python3"
        interpreter=/usr/bin/python3
        [[ $kind == env ]] && interpreter="/usr/bin/env python3"
        companion "$interpreter" | as_user "$a" sh -c "cd '$dir' && cat >new && chmod 755 new && mv new DerIr3.Exe"
        as_user "$a" touch "$dir/x.Red"
        PATH=":$PATH" start_as "$a" "$dir" SW1
        pid_of[${dir##*/}]=$TAG_PID
    done
done

all_ran() {
    local key
    for key in "${!pid_of[@]}"; do [[ -e $proofs/a-$key-$a_uid ]] || return 1; done
}
within 15 all_ran || problems+=("A's companions did not all run: $(cd "$proofs" && ls)")
for key in "${!pid_of[@]}"; do
    got=$(cat "$proofs/a-$key-$a_uid" 2>/dev/null || true)
    [[ $got == '["SW3"]' ]] || problems+=("$key: A's companion got '$got', want [\"SW3\"]")
    log=${LOG_OF[${pid_of[$key]}]}
    grep -q 'started DerIr3.Exe with PATH entries left out: "" (empty: the working directory)' "$log" ||
        problems+=("$key: the empty PATH entry left out was not named: $(cat "$log")")
done
theirs=$(find "$proofs" -mindepth 1 ! -name 'a-*' -printf '%f ')
[[ -z $theirs ]] || problems+=("B's code ran as A: $theirs")

no_zombies
problems_fail
note "script companions find nothing of another account's"
