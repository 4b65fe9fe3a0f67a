#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a tag costs and how fast it reacts, in one run on a private virtual
# screen (1366x768), printed as one table:
#   - idle cost of `zemlok 04` in a directory of 10 and of 100,000 plain
#     entries, and in directories of 1,000 and of 10,000 marker links to one
#     file, on tmpfs; in a directory of 10 on a disk file system (under
#     /var/tmp, or else the source tree), and in one of 10 read by full passes
#     (bindfs over tmpfs, on a second virtual screen: a screen's corners hold
#     four tags); beside the toolkit's floor (bench/qt_floor.cpp), alone and
#     holding as much more resident memory as the 10-entry tag, and, where it
#     is installed, conky listing the 10 and the 100,000 entries once a
#     second: CPU seconds per minute (of the process, its helper and its
#     children) and peak resident memory (VmHWM, of the process), all run side
#     by side over the same stretch; voluntary context switches per second of
#     the process's own threads (its wake-ups) and of its helper process, and
#     all switches of both (the others being the machine's other work taking
#     the processor); with the goals: no wake-up at all on a local directory,
#     idle CPU at most a quarter of the floor's, one wake-up a second on a
#     full-pass directory (counted as moments it ran, see wakeups below);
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
# A tag on a full-pass directory looks once a second, as the floor's timer
# wakes it; a tenth more leaves room for a wake-up the window system asks for.
readonly FULL_PASS_WAKES=1.1

# shellcheck source=bench/proc_lib.sh
source "$src/bench/proc_lib.sh"
# shellcheck source=tests/e2e/lib/sshd.sh
source "$src/tests/e2e/lib/sshd.sh"

# Everything lives in one tmpfs directory; the FUSE mounts, the SSH server and
# the processes started here are undone on any exit.
tmpfs=/dev/shm mounted_tmpfs=
if [[ $(stat -f -c %T "$tmpfs" 2>/dev/null) != tmpfs ]]; then
    ((EUID == 0)) || { echo "figures: /dev/shm is no tmpfs, and mounting one needs root" >&2; exit 1; }
    tmpfs=$(mktemp -d) mounted_tmpfs=$tmpfs
    mount -t tmpfs -o size=1g tmpfs "$tmpfs"
fi
root=$(mktemp -d "$tmpfs/zemlok-figures.XXXXXX")
# The script's own files (logs, settings, readings) in a directory of their
# own: a tag watching a name in $root, as the marker links' do, would be woken
# by them.
run=$root/run
mkdir "$run"
pids=() fuse_mounts=() ssh_mounted='' ssh_account='' missed_all=0 screen2='' disk_root=''
cleanup() {
    local pid mnt
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    [[ -z $screen2 ]] || kill "$screen2" 2>/dev/null || true
    [[ -z $ssh_mounted ]] || sshfs_unmount "$ssh_mounted"
    sshd_stop
    [[ -z $ssh_account ]] || userdel "$ssh_account" 2>/dev/null || true
    wait 2>/dev/null || true
    for mnt in "${fuse_mounts[@]}"; do
        fusermount3 -u "$mnt" 2>/dev/null || fusermount -u "$mnt" 2>/dev/null || umount "$mnt" 2>/dev/null || true
    done
    rm -rf "$root"
    [[ -z $disk_root ]] || rm -rf "$disk_root"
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
    (cd "$dir" && exec "$@") >>"$run/$name.log" 2>&1 &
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

# fuse_skipped: why no FUSE mount can be made here, or nothing.
fuse_skipped() {
    if [[ ! -c /dev/fuse ]]; then
        echo "/dev/fuse is missing"
    elif ! command -v bindfs >/dev/null; then
        echo "bindfs is not installed (./dev.sh installs it)"
    fi
}

# bind UNDER MOUNT: a bindfs FUSE mount of UNDER on MOUNT (made here), undone
# on exit; on failure sets FUSE_WHY.
bind() {
    mkdir -p "$2"
    bindfs "$1" "$2" 2>"$run/bindfs.log" ||
        { FUSE_WHY="bindfs could not mount: $(head -n1 "$run/bindfs.log")"; return 1; }
    fuse_mounts+=("$2")
}

# disk_dir: a new directory on a disk file system (not tmpfs, nor an overlay
# that may lie on one), removed on exit; sets DISK_FS to its type. Fails when
# neither /var/tmp nor the source tree is on one.
disk_dir() {
    local base
    for base in /var/tmp "$src"; do
        DISK_FS=$(stat -f -c %T "$base" 2>/dev/null) || continue
        case $DISK_FS in tmpfs | ramfs | overlayfs | overlay | fuse*) continue ;; esac
        disk_root=$(mktemp -d "$base/zemlok-figures-disk.XXXXXX")
        return 0
    done
    return 1
}

# second_screen: a private virtual screen of its own beside the first (each
# corner of a screen holds one tag, and the idle tags are more than four);
# sets SCREEN2 to its DISPLAY.
second_screen() {
    local i
    Xvfb -displayfd 3 -screen 0 1366x768x24 -dpi 96 -nolisten tcp -noreset \
        3>"$run/screen2.display" 2>"$run/screen2.log" &
    screen2=$!
    for ((i = 0; i < 200; i++)); do
        [[ -s $run/screen2.display ]] && break
        sleep 0.05
    done
    [[ -s $run/screen2.display ]] || { echo "figures: no second virtual screen:" >&2; cat "$run/screen2.log" >&2; exit 1; }
    SCREEN2=:$(head -n1 "$run/screen2.display")
}

# conky_conf DIR FILE: a conky doing a tag's job the way a general monitor
# does: once a second it lists DIR and counts the markers, in a small window
# of its own.
conky_conf() {
    cat >"$2" <<EOF
conky.config = {
    out_to_x = true, out_to_console = false, background = false,
    own_window = true, own_window_type = 'normal', alignment = 'bottom_right',
    update_interval = 1, double_buffer = true, use_xft = true, font = 'DejaVu Sans:size=8',
}
conky.text = [[\${exec ls -f '$1' | grep -c -E '\\.(Flr|Red|Yel|Grn)\$'}]]
EOF
}

# wakeups SECONDS FILE PID...: how often each PID woke over the next SECONDS,
# one wake-up being one moment it ran, however many switches it took there (a
# look at a full-pass directory waits for its helper's answers: several
# voluntary switches, one wake-up). Every SLOT seconds it reads the run counts
# of the threads of each PID and of its helper processes (schedstat, read by
# the shell itself: this sampler forks nothing but its sleep); a slot in which
# any count rose begins a wake-up, unless the slot before it was busy too (a
# wake-up across a slot's edge, or a second one within a slot of the first,
# counts once). Writes "PID COUNT" lines to FILE.
wakeups() {
    local seconds=$1 file=$2 slot=0.05 p f c n end kids
    shift 2
    local -A tasks last count busy
    for p in "$@"; do
        tasks[$p]="/proc/$p/task/*/schedstat"
        kids=$(cat /proc/"$p"/task/*/children 2>/dev/null) || true
        for c in $kids; do tasks[$p]+=" /proc/$c/task/*/schedstat"; done
        count[$p]=0 last[$p]=-1 busy[$p]=0
    done
    end=$(($(date +%s) + seconds))
    while (($(printf '%(%s)T' -1) < end)); do
        for p in "$@"; do
            n=0
            # shellcheck disable=SC2086  # the globs, expanded here on purpose
            for f in ${tasks[$p]}; do read -r _ _ c <"$f" 2>/dev/null && n=$((n + c)); done
            if ((last[$p] >= 0 && n != last[$p])); then
                ((busy[$p])) || count[$p]=$((count[$p] + 1))
                busy[$p]=1
            else
                busy[$p]=0
            fi
            last[$p]=$n
        done
        sleep "$slot"
    done
    for p in "$@"; do echo "$p ${count[$p]}"; done >"$file"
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
# One tag per corner of a display: the four on tmpfs take the first screen's
# corners, the one on a disk and the one on FUSE two of a second screen's.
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
second_screen
disk_tag='' disk_skipped=''
if disk_dir; then
    fill "$disk_root/idle10" 10
    start tag-disk "$disk_root/idle10" env DISPLAY="$SCREEN2" "$zemlok" 04
    disk_tag=$PID
else
    disk_skipped="neither /var/tmp nor $src is on a disk file system"
fi
fuse_tag='' fuse_idle_skipped=$(fuse_skipped)
if [[ -z $fuse_idle_skipped ]]; then
    fill "$root/idleunder" 10
    if bind "$root/idleunder" "$root/idlemnt"; then
        start tag-fuse "$root/idlemnt" env DISPLAY="$SCREEN2" "$zemlok" 03
        fuse_tag=$PID
    else
        fuse_idle_skipped=$FUSE_WHY
    fi
fi
conky10='' conky100k='' conky_skipped=''
if command -v conky >/dev/null; then
    conky_conf "$root/idle10" "$run/conky10.conf"
    conky_conf "$root/idle100k" "$run/conky100k.conf"
    start conky10 "$run" env DISPLAY="$SCREEN2" conky -c "$run/conky10.conf"
    conky10=$PID
    start conky100k "$run" env DISPLAY="$SCREEN2" conky -c "$run/conky100k.conf"
    conky100k=$PID
else
    conky_skipped="conky is not installed (apt-get install conky-std)"
fi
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
# wake: the process's own threads; helper: its helper processes (the tag's
# file system calls); sw: all switches of both, the others being the machine's
# other work taking the processor.
declare -A cpu0 cpu peak own0 own wake helper0 helper sw0 sw
idlers=("$tag10" "$tag100k" "$links1k" "$links10k" "$floor_pid" "$floor_held")
for p in "$disk_tag" "$fuse_tag" "$conky10" "$conky100k"; do [[ -z $p ]] || idlers+=("$p"); done
for p in "${idlers[@]}"; do
    alive "$p" || { echo "figures: process $p ended during start-up; its log:" >&2; cat "$run"/*.log >&2; exit 1; }
done
for p in "${idlers[@]}"; do
    thread_switches "$p" >"$run/threads0.$p"
    cpu0[$p]=$(cpu_ns "$p") own0[$p]=$(own_switches "$p") sw0[$p]=$(switches "$p" '(non)?voluntary')
    helper0[$p]=$(($(switches "$p" voluntary) - own0[$p]))
done
sampled=("$floor_pid")
[[ -z $fuse_tag ]] || sampled+=("$fuse_tag")
wakeups "$idle" "$run/wakeups" "${sampled[@]}" &
sampler=$!
sleep "$idle"
wait "$sampler"
declare -A looks
while read -r p n; do looks[$p]=$(awk -v n="$n" -v s="$idle" 'BEGIN { printf "%.2f", n / s }'); done <"$run/wakeups"
for p in "${idlers[@]}"; do
    alive "$p" || { echo "figures: process $p ended while idle; the logs:" >&2; cat "$run"/*.log >&2; exit 1; }
    cpu[$p]=$(awk -v a="${cpu0[$p]}" -v b="$(cpu_ns "$p")" -v s="$idle" 'BEGIN { printf "%.4f", (b - a) / 1e9 * 60 / s }')
    n=$(own_switches "$p")
    own[$p]=$((n - own0[$p]))
    wake[$p]=$(awk -v n="${own[$p]}" -v s="$idle" 'BEGIN { printf "%.2f", n / s }')
    helper[$p]=$(awk -v a="${helper0[$p]}" -v b="$(($(switches "$p" voluntary) - n))" -v s="$idle" \
        'BEGIN { printf "%.2f", (b - a) / s }')
    sw[$p]=$(awk -v a="${sw0[$p]}" -v b="$(switches "$p" '(non)?voluntary')" -v s="$idle" \
        'BEGIN { printf "%.2f", (b - a) / s }')
    peak[$p]=$(awk -v k="$(peak_kib "$p")" 'BEGIN { printf "%.1f", k / 1024 }')
    thread_switches "$p" >"$run/threads1.$p"
done
kill "${idlers[@]}"
wait "${idlers[@]}" 2>/dev/null || true  # gone, and their corners free for the reaction tags
kill "$screen2"
wait "$screen2" 2>/dev/null || true
screen2='' pids=()
# woke PID: the threads (PID/TID and name) that woke while idle, and how often.
woke() {
    awk 'NR == FNR { n[$1] = $3; next } { d = $3 - n[$1]; if (d > 0) printf "%s%s %s x%d", sep, $1, $2, d; sep = ", " }' \
        "$run/threads0.$1" "$run/threads1.$1"
}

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
        cat "$run/$name.log" >&2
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

fuse_skipped=$(fuse_skipped)
if [[ -z $fuse_skipped ]]; then
    fill "$root/under" 10
    if bind "$root/under" "$root/mnt"; then
        echo "figures: reaction on FUSE ..." >&2
        react react-fuse "$root/mnt" "$root/under"
        fuse_created="$(stats "${CREATED[@]}") $MISSED_CREATED" fuse_removed="$(stats "${REMOVED[@]}") $MISSED_REMOVED"
    else
        fuse_skipped=$FUSE_WHY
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

row() {
    printf '%-40s %10s %13s %10s %9s %10s\n' "$1" "${cpu[$2]}" "${peak[$2]}" "${wake[$2]}" "${helper[$2]}" "${sw[$2]}"
}
printf '\n%-40s %10s %13s %10s %9s %10s\n' "idle ${idle} s" "CPU s/min" "peak RSS MiB" "wake-ups/s" "helper/s" \
    "switches/s"
row "zemlok 04, tmpfs, 10 entries" "$tag10"
row "zemlok 04, tmpfs, 100000 entries" "$tag100k"
row "  1000 marker links to a file" "$links1k"
row "  10000 marker links to a file" "$links10k"
if [[ -n $disk_tag ]]; then row "zemlok 04, $DISK_FS (disk), 10 entries" "$disk_tag"; else echo "disk row skipped: $disk_skipped"; fi
if [[ -n $fuse_tag ]]; then row "zemlok 04, FUSE (bindfs), 10 entries" "$fuse_tag"; else echo "FUSE idle row skipped: $fuse_idle_skipped"; fi
row "Qt floor (bench/qt_floor)" "$floor_pid"
row "  holding ${held_mib} MiB more" "$floor_held"
if [[ -n $conky10 ]]; then
    row "conky, 10 entries, every second" "$conky10"
    row "conky, 100000 entries, every second" "$conky100k"
else
    echo "conky rows skipped: $conky_skipped"
fi
echo "(wake-ups: voluntary switches of the process's own threads; helper: of its helper process)"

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
# verdict VALUE LIMIT: PASS when VALUE is a figure no larger than LIMIT.
verdict() { awk -v v="$1" -v l="$2" 'BEGIN { print (v ~ /^[0-9.]+$/ && v + 0 <= l + 0 ? "PASS" : "FAIL") }'; }
# goal TEXT VALUE UNIT LIMIT: one goal line.
goal() { printf '  %-4s %-44s %8s %-3s (goal <= %s)\n' "$(verdict "$2" "$4")" "$1" "$2" "$3" "$4"; }
# goal_ratio TEXT A B LIMIT: the goal A <= LIMIT x B, shown as the ratio (or
# as "0/0" when neither took any).
goal_ratio() {
    local shown
    shown=$(ratio "$2" "$3")
    [[ $shown != - ]] || shown=$(awk -v a="$2" 'BEGIN { print (a > 0 ? "inf" : "0/0") }')
    printf '  %-4s %-44s %8s x   (goal <= %s)\n' \
        "$(awk -v a="$2" -v b="$3" -v l="$4" 'BEGIN { print (a <= l * b ? "PASS" : "FAIL") }')" "$1" "$shown" "$4"
}
# asleep NAME PID: the goal of no wake-up at all while idle, for a tag on a
# local directory; names the threads that woke when any did.
asleep() {
    local helper_count
    helper_count=$(awk -v r="${helper[$2]}" -v s="$idle" 'BEGIN { printf "%.0f", r * s }')
    goal "$1: wake-ups in ${idle} s" "${own[$2]}" "" 0
    printf '         (its helper process: %s in %s s)\n' "$helper_count" "$idle"
    ((own[$2] == 0)) || printf '         woke: %s\n' "$(woke "$2")"
}
echo
echo "goals:"
echo " a local directory: no wake-up at all in the ${idle} s after the splash"
asleep "tmpfs, 10 entries" "$tag10"
asleep "tmpfs, 100000 entries" "$tag100k"
[[ -z $disk_tag ]] || asleep "$DISK_FS, 10 entries" "$disk_tag"
echo " idle CPU against the floor's"
# A tag asleep costs next to nothing, so size is judged against the floor
# too, not against the 10-entry tag (a ratio of two near-zeros). The link
# tags have no goal here: their helper wakes for any name made or removed in
# a directory on a link's way (an event, however unrelated), so they cost
# what the machine around them does; their rows above tell it.
goal_ratio "CPU tmpfs 10 entries / Qt floor" "${cpu[$tag10]}" "${cpu[$floor_pid]}" 0.25
goal_ratio "CPU tmpfs 100000 entries / Qt floor" "${cpu[$tag100k]}" "${cpu[$floor_pid]}" 0.25
[[ -z $disk_tag ]] || goal_ratio "CPU $DISK_FS 10 entries / Qt floor" "${cpu[$disk_tag]}" "${cpu[$floor_pid]}" 0.25
goal_ratio "RSS 10 entries / Qt floor" "${peak[$tag10]}" "${peak[$floor_pid]}" 1.3
if [[ -n $fuse_tag ]]; then
    echo " a full-pass directory: one wake-up a second (moments it ran; the floor: ${looks[$floor_pid]}/s)"
    goal "FUSE, 10 entries: wake-ups a second" "${looks[$fuse_tag]}" /s "$FULL_PASS_WAKES"
    printf '         (voluntary switches: %s/s of its threads, %s/s of its helper; by thread: %s)\n' \
        "${wake[$fuse_tag]}" "${helper[$fuse_tag]}" "$(woke "$fuse_tag")"
fi
echo " per change"
goal "CPU per change 100000 / 100 markers" "$(grep -o '[0-9.-]* x' <<<"$change_cost" | cut -d' ' -f1)" x 2
echo " reaction"
goal "reaction p95, tmpfs" "$(worst_p95 "$tmpfs_created" "$tmpfs_removed")" ms 150
if [[ -z $fuse_skipped ]]; then
    goal "reaction p95, FUSE" "$(worst_p95 "$fuse_created" "$fuse_removed")" ms 1200
fi
if [[ -z $sshfs_skipped ]]; then
    goal "reaction p95, sshfs dir_cache=no" "$(worst_p95 "$sshfs_created" "$sshfs_removed")" ms 1200
fi
