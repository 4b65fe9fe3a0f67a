#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Another account's storms in the user's group directory, each as fast as
# one process can for 10 s while A's tag watches: B sets the times of its own
# 100,000 files there, round and round; then B makes and removes names that
# are no marker; then B does the same in the team folder that holds that
# directory; then B does the same in a directory on the way of a marker
# link of A's (a job that keeps its marker elsewhere). The tag may spend at most a twentieth of the CPU time the
# attribute storm costs B, and a tenth of a names storm's, whose every call
# the tag must read (the tag's process, threads and helper from /proc,
# against B's own rusage); a marker A drops in the middle of a storm still
# shows at once. Prints the figures. The tag's share is taken at the build's
# pace (ZEMLOK_TIME_SCALE): the sanitizers slow each of the tag's calls by
# about as much as they slow its start and paint, and B's storm runs
# uninstrumented (measured in that build: 0.933 CPU-s against a names storm
# of 9.2, a tenth; 0.267 against 5.8 in the plain build).
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=bench/proc_lib.sh
source "$(dirname "$0")/../../bench/proc_lib.sh"

two_accounts "zlstorm$$"
# A's own group directory in the team's folder, as a team shares one.
status=$team/status
mkdir "$status"
chown "$a" "$status"
chmod 2775 "$status"
files=${STORM_FILES:-100000} seconds=${STORM_SECONDS:-10}
as_user "$b" /usr/bin/python3 -c 'import os, sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    os.close(os.open(f"{d}/b{i:06d}.dat", os.O_CREAT | os.O_WRONLY, 0o644))' "$status" "$files"

start_as "$a" "$status" 01
tag=$TAG_PID
wait_for 15 "the tag shows that no marker is there" corner_is "$tag" "$SILVER"

# What B does to each of its files in turn, by kind of storm, where, and
# the share of its cost the tag may spend at most (1/N), and what the tag
# shows before and after.
names_call='os.close(os.open(name + ".new", os.O_CREAT | os.O_WRONLY, 0o644)); os.unlink(name + ".new")'
declare -A call=([attributes]='os.utime(name)' [names]=$names_call [above]=$names_call [way]=$names_call)
declare -A where=([attributes]=$status [names]=$status [above]=$team [way]=$team/far)
declare -A most=([attributes]=20 [names]=10 [above]=10 [way]=10)
declare -A calm=([attributes]=$SILVER [names]=$SILVER [above]=$SILVER [way]=FFFF00)
for kind in attributes names above way; do
    if [[ $kind == way ]]; then
        mkdir "$team/far"
        chgrp "$(stat -c %G "$team")" "$team/far"
        chmod 2775 "$team/far"
        as_user "$a" touch "$team/far/report"
        as_user "$a" ln -s "$team/far/report" "$status/report.Yel"
        wait_for 5 "the marker link shows" corner_is "$tag" "${calm[$kind]}"
    fi
    # B's storm: its call on its files round and round; prints how many
    # calls it made and the CPU seconds they cost it.
    storm_out=$SCRATCH/storm-$kind.out
    tag0=$(cpu_ns "$tag")
    dropped "$b"
    (cd "${where[$kind]}" && exec "${DROPPED[@]}" /usr/bin/python3 -c "import os, resource, sys, time
n, secs = int(sys.argv[1]), float(sys.argv[2])
names = [f'b{i:06d}.dat' for i in range(n)]
calls, end = 0, time.monotonic() + secs
while time.monotonic() < end:
    for name in names[calls % n:calls % n + 100]:
        ${call[$kind]}
    calls += 100
ru = resource.getrusage(resource.RUSAGE_SELF)
print(calls, ru.ru_utime + ru.ru_stime)" "$files" "$seconds") >"$storm_out" &
    storm=$!
    STARTED+=("$storm")

    sleep "$((seconds / 2))"
    as_user "$a" touch "$status/mid-storm.Red"
    start=$(now_ms)
    wait_for 2 "a marker dropped in the $kind storm shows" corner_is "$tag" "$RED"
    note "$kind: the marker showed red after $(($(now_ms) - start)) ms (screenshots included)"

    wait "$storm"
    tag1=$(cpu_ns "$tag")
    read -r calls storm_cpu <"$storm_out"
    tag_cpu=$(awk -v ns="$((tag1 - tag0))" 'BEGIN { printf "%.3f", ns / 1e9 }')
    note "$kind storm: $calls calls on $files files in ${seconds} s cost B $storm_cpu CPU-s; the tag $tag_cpu CPU-s"
    awk -v t="$tag_cpu" -v s="$storm_cpu" -v n="${most[$kind]}" -v pace="$TIME_SCALE" 'BEGIN { exit !(t * n <= s * pace) }' ||
        fail "the tag spent $tag_cpu CPU-s on B's $kind storm of $storm_cpu CPU-s: more than $TIME_SCALE/${most[$kind]} of it"
    alive "$tag" || fail "the tag ended during the $kind storm"
    as_user "$a" rm "$status/mid-storm.Red"
    wait_for 5 "the tag shows ${calm[$kind]} again" corner_is "$tag" "${calm[$kind]}"
done
note "another account's storms cost the tag a small share of what they cost that account"
