#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A switch instance "SW1" sees a failure marker, so its companion is
# "DerIr4.Exe", here broken in one way per row. Where the companion cannot or
# must not run, the instance stays: the same process keeps running well past
# its first polls, runs nothing, and never leaves its own close signal
# "DerIr1.Eop" behind. Where it can run, it runs exactly once, with "SW4",
# and the instance ends. A refused companion is named once on stderr, not at
# every poll. No zombie and no stray process in any row.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

# case|how DerIr4.Exe is made (in $dir, runs recorded to $runs)|outcome[|what the refusal says]
#   stay: the instance stays;  stay-said: stays and names the refusal once;
#   once: the companion ran once and the instance ended;  zemlok: a SW4 instance took over
rows=(
    "missing|:|stay"
    "not-executable|recorder DerIr4.Exe \$runs; chmod 644 DerIr4.Exe|stay"
    "a-directory|mkdir DerIr4.Exe|stay"
    "dangling-link|ln -s \$SCRATCH/nothing-here DerIr4.Exe|stay-said|its link leads nowhere"
    "link-loop|ln -s DerIr4.Exe DerIr4.Exe|stay-said|links in a row (Too many levels of symbolic links)"
    "missing-interpreter|recorder DerIr4.Exe \$runs; sed -i 1s,.*,#!/nonexistent/sh, DerIr4.Exe|stay-said|interpreter /nonexistent/sh named in its first line"
    "crlf-first-line|recorder DerIr4.Exe \$runs; sed -i 's/\$/\\r/' DerIr4.Exe|stay-said|interpreter /bin/sh\\r named in its first line was not found"
    "relative-interpreter|recorder DerIr4.Exe \$runs; sed -i 1s,.*,#!sh, DerIr4.Exe|stay-said|is not an absolute path"
    "other-owner|recorder DerIr4.Exe \$runs; chown 65534:65534 DerIr4.Exe|stay-said"
    "group-writable|recorder DerIr4.Exe \$runs; chmod 775 DerIr4.Exe|stay-said"
    "world-writable-link-target|recorder \$SCRATCH/w-target \$runs; chmod 757 \$SCRATCH/w-target; ln -s \$SCRATCH/w-target DerIr4.Exe|stay-said"
    "setuid-target|install -m 4755 \$(command -v touch) \$SCRATCH/suid-touch; ln -s \$SCRATCH/suid-touch DerIr4.Exe|stay-said|set-user-ID"
    "exits-at-once|recorder DerIr4.Exe \$runs|once"
    "never-exits|recorder DerIr4.Exe \$runs 'exec sleep 600'|once"
    "helper-by-pwd|recorder helper \$runs; printf '#!/bin/sh\\nexec \"\$PWD/helper\" \"\$@\"\\n' >DerIr4.Exe; chmod 755 DerIr4.Exe|once"
    "link-to-zemlok|ln -s \$ZEMLOK DerIr4.Exe|zemlok"
)

# Only root can give a file another owner: without root that row is left
# out, the rest runs, and the test ends as skipped if all of them pass.
needs_root=(other-owner)
left_out=()

declare -A pid_of dir_of runs_of_case outcome_of says_of
for row in "${rows[@]}"; do
    IFS='|' read -r name make outcome says <<<"$row"
    if ((EUID != 0)) && [[ " ${needs_root[*]} " == *" $name "* ]]; then
        left_out+=("$name")
        continue
    fi
    dir=$SCRATCH/$name runs=$SCRATCH/runs-$name
    mkdir "$dir"
    touch "$dir/x.Flr"
    (cd "$dir" && eval "$make")
    start_as "" "$dir" SW1
    pid_of[$name]=$TAG_PID dir_of[$name]=$dir runs_of_case[$name]=$runs outcome_of[$name]=$outcome says_of[$name]=$says
done

# The rows that hand over show that polls have run; every instance has had
# its first poll by then, and the staying ones must outlast three more.
for name in exits-at-once never-exits helper-by-pwd link-to-zemlok; do
    wait_for 10 "$name: the SW1 instance hands over and ends" ended "${pid_of[$name]}"
done

# Each staying instance must outlast 3.5 s more; every one that ends is named.
declare -A gone=()
end_ms=$(($(now_ms) + 3500))
while (($(now_ms) < end_ms)); do
    for name in "${!pid_of[@]}"; do
        [[ ${outcome_of[$name]} == stay* && -z ${gone[$name]:-} ]] || continue
        alive "${pid_of[$name]}" || { gone[$name]=1; problems+=("$name: the SW1 instance ended"); }
    done
    sleep 0.1
done
for name in "${!pid_of[@]}"; do
    dir=${dir_of[$name]} runs=$(runs_of "${runs_of_case[$name]}") id=$(dir_id "${dir_of[$name]}")
    case ${outcome_of[$name]} in
        stay*)
            [[ -z $runs ]] || problems+=("$name: the companion ran: $runs")
            [[ ! -e $dir/DerIr1.Eop ]] || problems+=("$name: the instance left its own close signal DerIr1.Eop")
            [[ $(zemloks_at "$id") == "${pid_of[$name]} "* ]] || problems+=("$name: instances: $(zemloks_at "$id")")
            said=$(grep -c 'not starting DerIr4.Exe' "${LOG_OF[${pid_of[$name]}]}" || true)
            if [[ ${outcome_of[$name]} == stay-said ]]; then
                ((said == 1)) || problems+=("$name: the refusal was said $said times, want once")
                [[ -z ${says_of[$name]} ]] || grep -qF -- "${says_of[$name]}" "${LOG_OF[${pid_of[$name]}]}" ||
                    problems+=("$name: the refusal does not say '${says_of[$name]}': $(grep 'not starting' "${LOG_OF[${pid_of[$name]}]}" || true)")
            fi
            ;;
        once)
            [[ $runs == "$EUID SW4" ]] || problems+=("$name: want one run '$EUID SW4', got '${runs//$'\n'/; }'")
            none_at "$id" || problems+=("$name: instances left: $(zemloks_at "$id")")
            ;;
        zemlok)
            settles "$id" SW4 5 || problems+=("$name: want one SW4 instance, got: $(zemloks_at "$id")")
            ;;
    esac
done
no_zombies
# The never-ending companion is the one process that may still run beside the instances.
for name in "${!pid_of[@]}"; do
    dir=${dir_of[$name]}
    for pid in $(pids_under "$dir"); do
        [[ $(zemloks_at "$(dir_id "$dir")") == *"$pid "* ]] && continue
        [[ $name == never-exits && $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) == "sleep 600 " ]] && continue
        problems+=("$name: a stray process: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)")
    done
done
problems_fail
((${#left_out[@]} == 0)) || skip "not root: rows ${left_out[*]} need root; the other $((${#rows[@]} - ${#left_out[@]})) hold"
note "all ${#rows[@]} companion faults hold"
