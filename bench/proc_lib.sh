# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# What the kernel says of a running process, for the benchmarks: its CPU time,
# context switches and memory, counted over the process, its threads and its
# children (an instance's file system calls are made by its helper process);
# and how two such figures compare. Sourced; reads /proc only.

# cpu_ns PID: run time in nanoseconds, from /proc/PID/task/*/schedstat (the
# same quantity as utime+stime in /proc/PID/stat, which counts in 10 ms
# ticks: too coarse for a process that is idle), plus what its children that
# have ended and been waited for took (cutime+cstime, in ticks: the only
# record of a child that runs for a moment, as a shell command started once
# a second does). %.0f, not %d: mawk clamps %d at 2^31 (2.1 s of CPU time).
cpu_ns() {
    local p reaped
    # The fields after the parenthesised name; cutime and cstime are fields 16
    # and 17 of the whole line.
    reaped=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null |
        awk -v hz="$(getconf CLK_TCK)" '{ printf "%.0f", ($14 + $15) * 1e9 / hz }')
    for p in "$1" $(cat /proc/"$1"/task/*/children 2>/dev/null); do cat /proc/"$p"/task/*/schedstat 2>/dev/null; done |
        awk -v r="${reaped:-0}" '{ ns += $1 } END { printf "%.0f", ns + r }'
}
# switches PID KIND: context switches of KIND (voluntary, or nonvoluntary
# too with "(non)?voluntary").
switches() {
    local p
    for p in "$1" $(cat /proc/"$1"/task/*/children 2>/dev/null); do cat /proc/"$p"/task/*/status 2>/dev/null; done |
        awk -v kind="^$2_ctxt_switches:" '$0 ~ kind { n += $2 } END { printf "%.0f", n }'
}
# own_switches PID: voluntary context switches of the process's own threads,
# its helper processes left out: how often the process itself went to sleep
# and was woken.
own_switches() {
    cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches:/ { n += $2 } END { printf "%.0f", n }'
}
# thread_switches PID: one line per thread of the process and of its helper
# processes, "PID/TID NAME VOLUNTARY", to tell which thread woke.
thread_switches() {
    local p t
    for p in "$1" $(cat /proc/"$1"/task/*/children 2>/dev/null); do
        for t in /proc/"$p"/task/*; do
            [[ -r $t/status ]] || continue
            awk -v id="$p/${t##*/}" '/^Name:/ { name = $2 } /^voluntary_ctxt_switches:/ { n = $2 }
                END { if (name != "") printf "%s %s %s\n", id, name, n }' "$t/status" 2>/dev/null || true
        done
    done
}
# Of the process alone, in KiB: peak and present resident memory.
peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# extra_mib PID BASE_PID: how many MiB more PID holds resident than BASE_PID
# (0 if fewer), rounded.
extra_mib() {
    awk -v t="$(rss_kib "$1")" -v f="$(rss_kib "$2")" 'BEGIN { d = (t - f) / 1024; printf "%.0f", (d > 0 ? d : 0) }'
}
alive() { [[ -e /proc/$1 ]] && [[ $(awk '{ print $3 }' "/proc/$1/stat") != Z ]]; }
# ratio A B: A / B to two decimals, "-" when B is no positive figure.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
