#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a tag costs and how fast it reacts, in one run on a private virtual
# screen (1366x768), printed as one table:
#   - idle cost of `zemlok 04` in a directory of 10 and of 100,000 plain
#     entries, and in directories of 1,000 and of 10,000 marker links to one
#     file, on tmpfs, beside the toolkit's floor (bench/qt_floor.cpp), alone
#     and holding as much more resident memory as the 10-entry tag: CPU
#     seconds per minute (of the instance and its helper process) and peak
#     resident memory (VmHWM, of the instance), all run side by side over the
#     same stretch; and context switches per second (of the instance and
#     its helper process): the voluntary ones are its wake-ups, the others
#     the machine's other work taking the processor from it;
#   - the cost of a change (bench/change_cost.sh): one marker toggled 10
#     times a second for 20 s beside 100 and beside 100,000 `*.Red` markers,
#     CPU seconds and resident memory;
#   - reaction delay, marker created (and removed) -> corner colour on the
#     screen, over TRIALS trials: median, 95th percentile (nearest rank) and
#     worst, on tmpfs, on a FUSE mount (bindfs over a tmpfs directory, the
#     marker changed in the directory underneath, as another machine would),
#     and on sshfs from an SSH server of our own on 127.0.0.1 (the marker
#     changed on the server's side), mounted with -o dir_cache=no and with
#     sshfs's defaults (SSHFS_DEFAULT_TRIALS trials, default 5, each started
#     anywhere in the 20 s for which sshfs keeps a listing: up to 40 s each).
#
#   bench/figures.sh [IDLE_SECONDS]        (default 60; 10 for a quick look)
# Environment: TRIALS (default 20), SSHFS_DEFAULT_TRIALS (default 5), ZEMLOK_BUILD_DIR (default ./build, which
# `./dev.sh test` makes; configured here when missing). Builds what it runs.
#
# CPU time is the sum of the per-thread run times (bench/proc_lib.sh). One
# stretch tells the idle cost against the floor only to within a quarter or
# so; bench/idle_rounds.sh judges that ratio over rounds.
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Absolute: the processes it starts run in directories of their own.
build=$(realpath -m "${ZEMLOK_BUILD_DIR:-$src/build}")
idle=${1:-60}
trials=${TRIALS:-20}
sshfs_default_trials=${SSHFS_DEFAULT_TRIALS:-5}
[[ $idle =~ ^[1-9][0-9]*$ && $trials =~ ^[1-9][0-9]*$ && $sshfs_default_trials =~ ^[1-9][0-9]*$ ]] ||
    { echo "usage: bench/figures.sh [IDLE_SECONDS]   (TRIALS=N, SSHFS_DEFAULT_TRIALS=N in the environment)" >&2; exit 2; }

if [[ -z ${FIGURES_ON_XVFB:-} ]]; then
    [[ -f $build/CMakeCache.txt ]] || cmake -S "$src" --preset dev -B "$build" >/dev/null
    cmake --build "$build" -j"$(nproc)" --target zemlok pixel_probe qt_floor >/dev/null
    FIGURES_ON_XVFB=1 exec "$src/tests/with-xvfb.sh" 1366x768 "$0" "$@"
fi

zemlok=$build/ui/zemlok probe=$build/bench/pixel_probe floor=$build/bench/qt_floor
readonly CORNER_X=1365 CORNER_Y=767 SILVER=C0C0C0 RED=FF0000
readonly SETTLE=5 HELD_SETTLE=3 TRIAL_TIMEOUT_MS=5000

# shellcheck source=bench/proc_lib.sh
source "$src/bench/proc_lib.sh"
# shellcheck source=tests/e2e/sshd_lib.sh
source "$src/tests/e2e/sshd_lib.sh"

# Everything lives in one tmpfs directory; the FUSE mounts, the SSH server and
# the processes started here are undone on any exit.
tmpfs=/dev/shm mounted_tmpfs=
if [[ $(stat -f -c %T "$tmpfs" 2>/dev/null) != tmpfs ]]; then
    ((EUID == 0)) || { echo "figures: /dev/shm is no tmpfs, and mounting one needs root" >&2; exit 1; }
    tmpfs=$(mktemp -d) mounted_tmpfs=$tmpfs
    mount -t tmpfs -o size=1g tmpfs "$tmpfs"
fi
root=$(mktemp -d "$tmpfs/zemlok-figures.XXXXXX")
pids=() fuse_mount='' ssh_mounted='' ssh_account='' missed_all=0
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    [[ -z $ssh_mounted ]] || sshfs_unmount "$ssh_mounted"
    sshd_stop
    [[ -z $ssh_account ]] || userdel "$ssh_account" 2>/dev/null || true
    wait 2>/dev/null || true
    [[ -z $fuse_mount ]] || fusermount3 -u "$fuse_mount" 2>/dev/null || fusermount -u "$fuse_mount" 2>/dev/null ||
        umount "$fuse_mount" 2>/dev/null || true
    rm -rf "$root"
    [[ -z $mounted_tmpfs ]] || { umount "$mounted_tmpfs" && rmdir "$mounted_tmpfs"; } || true
}
trap cleanup EXIT

# fill DIR N: N empty plain files, none of them a marker.
fill() {
    mkdir -p "$1"
    (($2 > 0)) || return 0
    (cd "$1" && seq -f 'entry%06g.dat' 0 $(($2 - 1)) | xargs touch)
}

# start NAME DIR COMMAND...: runs COMMAND in DIR in the background; sets PID.
start() {
    local name=$1 dir=$2
    shift 2
    (cd "$dir" && exec "$@") >>"$root/$name.log" 2>&1 &
    PID=$!
    pids+=("$PID")
}

# links DIR N: N marker links to one plain file beside DIR.
links() {
    mkdir -p "$1"
    touch "$1.target"
    perl -e 'symlink($ARGV[0], sprintf("%s/link%06d.Yel", $ARGV[1], $_)) or die "$!\n" for 0 .. $ARGV[2] - 1' \
        "$1.target" "$1" "$2"
}

# stats VALUES... -> "median p95 worst" (nearest-rank p95).
stats() {
    printf '%s\n' "$@" | sort -g | awk '
        { v[NR] = $1 }
        END {
            med = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            r = int(0.95 * NR); if (r < 0.95 * NR) r++
            printf "%.0f %.0f %.0f\n", med, v[r], v[NR]
        }'
}

# pause_random [SECONDS]: sleeps a random time below SECONDS (default 1).
pause_random() { sleep "$(awk -v r="$RANDOM" -v s="${1:-1}" 'BEGIN { printf "%.3f", s * r / 32768 }')"; }

echo "figures: idle ${idle} s, ${trials} reaction trials; $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores," \
    "load $(cut -d' ' -f1-3 /proc/loadavg), kernel $(uname -r)," \
    "commit $(git -C "$src" describe --always --dirty 2>/dev/null || echo unknown)"

# ---- idle: every process side by side over the same stretch ---------------
fill "$root/idle10" 10
fill "$root/idle100k" 100000
# One tag per corner of a display: the four idle ones take a corner each.
start tag10 "$root/idle10" "$zemlok" 04
tag10=$PID
start tag100k "$root/idle100k" "$zemlok" 03
tag100k=$PID
links "$root/links1k" 1000
links "$root/links10k" 10000
start links1k "$root/links1k" "$zemlok" 02
links1k=$PID
start links10k "$root/links10k" "$zemlok" 01
links10k=$PID
start floor "$root" "$floor"
floor_pid=$PID
echo "figures: idle for ${idle} s after ${SETTLE} s of start-up ..." >&2
sleep "$SETTLE"
# The floor again, holding as much more resident memory as the tag holds more
# than the floor: where a wake-up's cost grows with the memory a process has
# mapped (a virtual machine that shadows page tables does this), this row
# tells how much of the tag's cost is its size alone.
held_mib=$(extra_mib "$tag10" "$floor_pid")
start floor_held "$root" "$floor" C0C0C0 "$held_mib"
floor_held=$PID
sleep "$HELD_SETTLE"
declare -A cpu0 cpu peak wake0 wake sw0 sw
idlers=("$tag10" "$tag100k" "$links1k" "$links10k" "$floor_pid" "$floor_held")
for p in "${idlers[@]}"; do
    alive "$p" || { echo "figures: process $p ended during start-up; its log:" >&2; cat "$root"/*.log >&2; exit 1; }
    cpu0[$p]=$(cpu_ns "$p") wake0[$p]=$(switches "$p" voluntary) sw0[$p]=$(switches "$p" '(non)?voluntary')
done
sleep "$idle"
for p in "${idlers[@]}"; do
    alive "$p" || { echo "figures: process $p ended while idle; the logs:" >&2; cat "$root"/*.log >&2; exit 1; }
    cpu[$p]=$(awk -v a="${cpu0[$p]}" -v b="$(cpu_ns "$p")" -v s="$idle" 'BEGIN { printf "%.3f", (b - a) / 1e9 * 60 / s }')
    wake[$p]=$(awk -v a="${wake0[$p]}" -v b="$(switches "$p" voluntary)" -v s="$idle" 'BEGIN { printf "%.2f", (b - a) / s }')
    sw[$p]=$(awk -v a="${sw0[$p]}" -v b="$(switches "$p" '(non)?voluntary')" -v s="$idle" \
        'BEGIN { printf "%.2f", (b - a) / s }')
    peak[$p]=$(awk -v k="$(peak_kib "$p")" 'BEGIN { printf "%.1f", k / 1024 }')
done
kill "${idlers[@]}"
wait "${idlers[@]}" 2>/dev/null || true  # gone, and their corners free for the reaction tags
wait "${idlers[@]}" 2>/dev/null || true
pids=()

# ---- per change: two corners, with the idle tags gone -----------------------
echo "figures: one marker toggled beside 100 and 100,000 markers ..." >&2
change_cost=$(CHANGE_COST_ON_XVFB=1 "$src/bench/change_cost.sh" "$zemlok")

# ---- reaction -------------------------------------------------------------
# react NAME WATCHED WRITTEN [TRIALS TIMEOUT_MS PAUSE_S]: a tag watches
# WATCHED; each of TRIALS trials (default $trials) waits a random time below
# PAUSE_S seconds (default 1, so that trials fall anywhere in the poll's
# rhythm; longer where a cache has a rhythm of its own), creates
# WRITTEN/t.Red and times the red corner, then the same for its removal and
# silver. Sets CREATED and REMOVED (milliseconds; a trial that timed out
# counts as TIMEOUT_MS, default TRIAL_TIMEOUT_MS) and MISSED_CREATED and
# MISSED_REMOVED (how many timed out).
react() {
    local name=$1 watched=$2 written=$3 n=${4:-$trials} timeout=${5:-$TRIAL_TIMEOUT_MS} pause=${6:-1} i ms
    CREATED=() REMOVED=() MISSED_CREATED=0 MISSED_REMOVED=0
    start "$name" "$watched" "$zemlok" 04
    if ! "$probe" wait "$CORNER_X" "$CORNER_Y" "$SILVER" --timeout-ms 30000 >/dev/null; then
        echo "figures: the $name tag never showed its silver corner; its log:" >&2
        cat "$root/$name.log" >&2
        exit 1
    fi
    for ((i = 0; i < n; i++)); do
        pause_random "$pause"
        if ms=$("$probe" wait "$CORNER_X" "$CORNER_Y" "$RED" --create "$written/t.Red" --timeout-ms "$timeout"); then
            CREATED+=("$ms")
        else
            CREATED+=("$timeout")
            MISSED_CREATED=$((MISSED_CREATED + 1)) missed_all=$((missed_all + 1))
        fi
        pause_random "$pause"
        if ms=$("$probe" wait "$CORNER_X" "$CORNER_Y" "$SILVER" --remove "$written/t.Red" --timeout-ms "$timeout"); then
            REMOVED+=("$ms")
        else
            REMOVED+=("$timeout")
            MISSED_REMOVED=$((MISSED_REMOVED + 1)) missed_all=$((missed_all + 1))
            # Start the next trial from silver whatever happened.
            "$probe" wait "$CORNER_X" "$CORNER_Y" "$SILVER" --timeout-ms 30000 >/dev/null
        fi
    done
    kill "$PID"
    wait "$PID" 2>/dev/null || true
}

echo "figures: reaction on tmpfs ..." >&2
fill "$root/react" 10
react react-tmpfs "$root/react" "$root/react"
tmpfs_created="$(stats "${CREATED[@]}") $MISSED_CREATED" tmpfs_removed="$(stats "${REMOVED[@]}") $MISSED_REMOVED"

fuse_skipped=
if [[ ! -c /dev/fuse ]]; then
    fuse_skipped="/dev/fuse is missing"
elif ! command -v bindfs >/dev/null; then
    fuse_skipped="bindfs is not installed (./dev.sh installs it)"
else
    fill "$root/under" 10
    mkdir "$root/mnt"
    if bindfs "$root/under" "$root/mnt" 2>"$root/bindfs.log"; then
        fuse_mount=$root/mnt
        echo "figures: reaction on FUSE ..." >&2
        react react-fuse "$root/mnt" "$root/under"
        fuse_created="$(stats "${CREATED[@]}") $MISSED_CREATED" fuse_removed="$(stats "${REMOVED[@]}") $MISSED_REMOVED"
    else
        fuse_skipped="bindfs could not mount: $(head -n1 "$root/bindfs.log")"
    fi
fi

sshfs_skipped=$(sshd_missing) || sshfs_skipped=''
if [[ -z $sshfs_skipped ]] && ((EUID == 0)); then
    # Never a root sshd: as root, the server runs as a throwaway account.
    ssh_account=zemlok-fig-$$
    useradd --system --no-create-home --shell /usr/sbin/nologin --user-group "$ssh_account" 2>"$root/useradd.log" ||
        { sshfs_skipped="cannot make an account for the SSH server: $(head -n1 "$root/useradd.log")"; ssh_account=''; }
fi
if [[ -z $sshfs_skipped ]]; then
    chmod 755 "$root"  # the server's account reads $root/served
    mkdir "$root/ssh"
    sshd_start "$root/ssh" "$ssh_account" 2>"$root/sshd-start.log" ||
        sshfs_skipped="no SSH server of our own: $(head -n1 "$root/sshd-start.log")"
fi
if [[ -z $sshfs_skipped ]]; then
    fill "$root/served" 10  # readable by the server's account ($root is 755 now)
    mkdir "$root/sshmnt"
    for opts in dir_cache=no defaults; do
        extra=()
        [[ $opts == defaults ]] || extra=(-o "$opts")
        if ! sshfs_mount "$root/served" "$root/sshmnt" "$root/sshfs.log" "${extra[@]}" 2>"$root/sshfs-start.log"; then
            sshfs_skipped="sshfs could not mount: $(head -n1 "$root/sshfs-start.log")"
            break
        fi
        ssh_mounted=$root/sshmnt
        if [[ $opts == defaults ]]; then
            # A change waits out what is left of sshfs's 20 s listing cache: the
            # trials start anywhere in those 20 s, not just after a fresh listing.
            echo "figures: reaction on sshfs with its defaults (up to 40 s a trial) ..." >&2
            react react-sshfs-defaults "$root/sshmnt" "$root/served" "$sshfs_default_trials" 30000 20
            sshfs_defaults_created="$(stats "${CREATED[@]}") $MISSED_CREATED"
            sshfs_defaults_removed="$(stats "${REMOVED[@]}") $MISSED_REMOVED"
        else
            echo "figures: reaction on sshfs -o $opts ..." >&2
            react react-sshfs "$root/sshmnt" "$root/served"
            sshfs_created="$(stats "${CREATED[@]}") $MISSED_CREATED" sshfs_removed="$(stats "${REMOVED[@]}") $MISSED_REMOVED"
        fi
        sshfs_unmount "$root/sshmnt"
        ssh_mounted=
    done
fi

# ---- the table ------------------------------------------------------------
p95() { echo "$1" | cut -d' ' -f2; }

row() { printf '%-34s %12s %14s %10s %10s\n' "$1" "${cpu[$2]}" "${peak[$2]}" "${wake[$2]}" "${sw[$2]}"; }
printf '\n%-34s %12s %14s %10s %10s\n' "idle ${idle} s, tmpfs" "CPU s/min" "peak RSS MiB" "wake-ups/s" "switches/s"
row "zemlok 04, 10 entries" "$tag10"
row "zemlok 04, 100000 entries" "$tag100k"
row "  0 marker links (as 10 entries)" "$tag10"
row "  1000 marker links to a file" "$links1k"
row "  10000 marker links to a file" "$links10k"
row "Qt floor (bench/qt_floor)" "$floor_pid"
row "  holding ${held_mib} MiB more" "$floor_held"

printf '\n%s\n' "$(grep -v 'goal' <<<"$change_cost")"

printf '\n%-34s %8s %8s %8s %7s\n' "reaction, ms ($trials trials)" median p95 worst missed
# shellcheck disable=SC2086  # the rows are four words on purpose
{
    printf '%-34s %8s %8s %8s %7s\n' "tmpfs, marker created" $tmpfs_created
    printf '%-34s %8s %8s %8s %7s\n' "tmpfs, marker removed" $tmpfs_removed
    if [[ -z $fuse_skipped ]]; then
        printf '%-34s %8s %8s %8s %7s\n' "FUSE (bindfs), created underneath" $fuse_created
        printf '%-34s %8s %8s %8s %7s\n' "FUSE (bindfs), removed underneath" $fuse_removed
    else
        echo "FUSE row skipped: $fuse_skipped"
    fi
    if [[ -z $sshfs_skipped ]]; then
        printf '%-34s %8s %8s %8s %7s\n' "sshfs dir_cache=no, created" $sshfs_created
        printf '%-34s %8s %8s %8s %7s\n' "sshfs dir_cache=no, removed" $sshfs_removed
        printf '%-34s %8s %8s %8s %7s\n' "sshfs defaults, created *" $sshfs_defaults_created
        printf '%-34s %8s %8s %8s %7s\n' "sshfs defaults, removed *" $sshfs_defaults_removed
        echo "(* $sshfs_default_trials trials, each up to 30000 ms)"
    else
        echo "sshfs rows skipped: $sshfs_skipped"
    fi
    ((missed_all == 0)) || echo "(a missed trial, over its time limit, counts as that limit)"
}

worst_p95() { awk -v a="$(p95 "$1")" -v b="$(p95 "$2")" 'BEGIN { print (a > b ? a : b) }'; }
echo
echo "goals:"
echo "  CPU 100000 / 10 entries:      $(ratio "${cpu[$tag100k]}" "${cpu[$tag10]}") x   (goal <= 1.5)"
echo "  CPU 10 entries / Qt floor:    $(ratio "${cpu[$tag10]}" "${cpu[$floor_pid]}") x   (goal <= 1.1)"
echo "  CPU 10 entries / floor holding as much: $(ratio "${cpu[$tag10]}" "${cpu[$floor_held]}") x   (no goal: the size's share)"
echo "  wake-ups 10 entries / floor:  $(ratio "${wake[$tag10]}" "${wake[$floor_pid]}") x   (goal <= 1)"
echo "  switches 10 entries / floor:  $(ratio "${sw[$tag10]}" "${sw[$floor_pid]}") x   (goal <= 1)"
echo "  RSS 10 entries / Qt floor:    $(ratio "${peak[$tag10]}" "${peak[$floor_pid]}") x   (goal <= 1.3)"
echo "  CPU 1000 links / no link:     $(ratio "${cpu[$links1k]}" "${cpu[$tag10]}") x   (goal <= 2)"
echo "  CPU 10000 links / no link:    $(ratio "${cpu[$links10k]}" "${cpu[$tag10]}") x   (goal <= 5)"
echo "  CPU per change 100000 / 100 markers: $(grep -o '[0-9.-]* x' <<<"$change_cost")   (goal <= 2)"
echo "  reaction p95, tmpfs:          $(worst_p95 "$tmpfs_created" "$tmpfs_removed") ms   (goal <= 150)"
if [[ -z $fuse_skipped ]]; then
    echo "  reaction p95, FUSE:           $(worst_p95 "$fuse_created" "$fuse_removed") ms   (goal <= 1200)"
fi
if [[ -z $sshfs_skipped ]]; then
    echo "  reaction p95, sshfs dir_cache=no: $(worst_p95 "$sshfs_created" "$sshfs_removed") ms   (goal <= 1200)"
fi
