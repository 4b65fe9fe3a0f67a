# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# A share that stops answering, for the scripts run as `script.sh ZEMLOK
# STALLFS`; sourced after lib.sh. Mounts the test's own FUSE file system at
# $MNT: "$MNT/file" is a regular file, "$MNT/dir" shows the local directory
# $BACK. stall/unstall make every call into it wait, or answer again.
# Skips (77) where FUSE cannot be used.
STALLFS=${2:?usage: $0 ZEMLOK STALLFS}
if [[ ! -c /dev/fuse || ! -r /dev/fuse || ! -w /dev/fuse ]]; then
    echo "SKIP: no usable /dev/fuse"
    exit 77
fi
command -v fusermount3 >/dev/null || { echo "SKIP: fusermount3 is missing"; exit 77; }

MNT=$SCRATCH/remote
BACK=$SCRATCH/back
FLAG=$SCRATCH/stall-now
mkdir "$MNT" "$BACK"
# auto_unmount: a daemon killed with the test (a timeout) takes its mount along.
"$STALLFS" "$FLAG" "$BACK" "$MNT" -f -o auto_unmount 2>"$SCRATCH/stallfs.log" &
FS_PID=$!
# Lets every stalled call go, then unmounts, before lib.sh's clean-up ends
# what is left and removes $SCRATCH.
release() {
    rm -f "$FLAG"
    fusermount3 -u "$MNT" 2>/dev/null || fusermount3 -uz "$MNT" 2>/dev/null || true
    kill "$FS_PID" 2>/dev/null || true
    wait "$FS_PID" 2>/dev/null || true
}
trap 'status=$?; release; (exit $status); cleanup' EXIT
wait_for 5 "the FUSE file system is mounted" mountpoint -q "$MNT"

# In a sanitizer build the leak check at exit first stops every thread, and
# a thread inside a FUSE call the daemon has taken up never stops. Leaks are
# checked in every other test.
[[ -z ${ASAN_OPTIONS:-} ]] || export ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0

# stalled PATH: a call for PATH (as the daemon sees it: "/file", "/dir") waits now.
stalled() { grep -q "^stalling $1\$" "$SCRATCH/stallfs.log"; }
stall() { touch "$FLAG"; }
unstall() { rm -f "$FLAG"; }

# closed_from_menu PID: "Close this Tag" ends the tag during the stall, and
# it is reaped.
closed_from_menu() {
    close_from_menu "$1"
    wait_for 3 "'Close this Tag' ends the tag during the stall" ended "$1"
    reaped_within 1 "$1"
    stall_held "the tag did"
}

# threads_and_fds PID: "THREADS FDS" of PID and its children together (the
# instance and its helper).
threads_and_fds() {
    local t=0 f=0 p tasks fds
    for p in "$1" $(cat /proc/"$1"/task/*/children 2>/dev/null); do
        tasks=(/proc/"$p"/task/*) fds=(/proc/"$p"/fd/*)
        t=$((t + ${#tasks[@]})) f=$((f + ${#fds[@]}))
    done
    echo "$t $f"
}

# reaped_within SECONDS PID [STATUS]: the test's own `wait` for PID (ended
# already) returns within SECONDS, and PID exited with STATUS (default 0;
# "any": not checked). A watchdog lifts the stall after SECONDS + 3, so that a
# failing wait ends and says how long it took.
reaped_within() {
    local limit=$1 pid=$2 want=${3:-0} t0 took watchdog status=0
    (sleep $((limit + 3)); rm -f "$FLAG") &
    watchdog=$!
    t0=$(now_ms)
    wait "$pid" 2>/dev/null || status=$?
    took=$(($(now_ms) - t0))
    kill "$watchdog" 2>/dev/null || true
    wait "$watchdog" 2>/dev/null || true
    ((took <= limit * 1000)) || fail "pid $pid was reaped only after $took ms (the stall was lifted for it)"
    [[ $want == any || $status == "$want" ]] || fail "zemlok (pid $pid) exited with status $status"
}

# stall_held WHAT: the stall still stands (it was not lifted, by the
# watchdog of reaped_within say) now that WHAT has happened.
stall_held() { [[ -e $FLAG ]] || fail "the stall ended before $1"; }
