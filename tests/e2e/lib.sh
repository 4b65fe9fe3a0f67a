# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2034  # the constants are for the scripts that source this
# Helpers shared by the end-to-end scripts; sourced, never run. The helpers
# of each job live in lib/ and come along: waits.sh (the verdict and the
# waits), proc.sh (finding instances and other processes), x11.sh (window
# and pixel probing, menu and pointer actions), problems.sh (collecting
# failed checks to report together) and accounts.sh (throwaway accounts).
# The rest of lib/ is sourced by the scripts that need it: atspi.sh (the
# screen reader's view), stall.sh (a FUSE share that stops answering, served
# by stallfs.cpp), sshd.sh (an SSH server and sshfs), and, before this file,
# own_mount_ns.sh and in_mutter.sh. The scripts run inside a window
# manager's own session source under_wm.sh instead of this file.
#
# Every script is started as `script.sh /path/to/zemlok` on a private X screen
# of 1366 x 768 (tests/with-xvfb.sh has exported DISPLAY). Sourcing this file
# makes a fresh marker directory $WORK, and an EXIT trap ends every zemlok
# process working in it and removes it, whatever way the script ends.

ZEMLOK=$(readlink -f "${1:?usage: $0 /path/to/zemlok}")
[[ -x $ZEMLOK ]] || { echo "FAIL: no executable at $1" >&2; exit 1; }
[[ -n ${DISPLAY:-} ]] || { echo "FAIL: DISPLAY is not set; run through with-xvfb.sh" >&2; exit 1; }

readonly SCREEN_W=1366 SCREEN_H=768
readonly TITLE='Zem-Lok(s)'
readonly SILVER=C0C0C0 RED=FF0000 MAGENTA=FF00FF NAVY=000080

# Logs and screenshots sit beside $WORK, never in it: the program scans $WORK.
SCRATCH=$(readlink -f "$(mktemp -d "${TMPDIR:-/tmp}/zemlok-e2e.XXXXXX")")
WORK=$SCRATCH/work
mkdir "$WORK"
STARTED=() USERS=() GROUPS_MADE=() MOUNTS=() LAUNCHER=()

lib_dir=$(dirname "${BASH_SOURCE[0]}")/lib
# shellcheck source=tests/e2e/lib/waits.sh
source "$lib_dir/waits.sh"
# shellcheck source=tests/e2e/lib/proc.sh
source "$lib_dir/proc.sh"
# shellcheck source=tests/e2e/lib/x11.sh
source "$lib_dir/x11.sh"
# shellcheck source=tests/e2e/lib/problems.sh
source "$lib_dir/problems.sh"
# shellcheck source=tests/e2e/lib/accounts.sh
source "$lib_dir/accounts.sh"

# On failure the program's own output is shown beside our verdict. Whatever
# still works in $SCRATCH (companions, their children) is ended too, and the
# test accounts made for the test are removed. A sanitizer report in any log
# fails the test even when the behaviour looked right.
cleanup() {
    local status=$? pid log
    for pid in "${STARTED[@]}" $(instances | cut -d' ' -f1) $(pids_under "$SCRATCH"); do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    # Companions are not our children: give them a moment to go (an account
    # cannot be removed while a process of it runs).
    for _ in $(seq 50); do
        [[ -z $(pids_under "$SCRATCH") ]] && break
        sleep 0.1
    done
    if ((status == 0)) && grep -lE '^(SUMMARY: (Address|Leak|UndefinedBehavior)Sanitizer|.*: runtime error: )' "$SCRATCH"/*.log 2>/dev/null; then
        echo "FAIL: a sanitizer report in the logs above" >&2
        status=1
    fi
    for mnt in "${MOUNTS[@]}"; do umount -l "$mnt" 2>/dev/null || true; done
    for user in "${USERS[@]}"; do userdel "$user" 2>/dev/null || userdel -f "$user" 2>/dev/null || true; done
    for group in "${GROUPS_MADE[@]}"; do groupdel "$group" 2>/dev/null || true; done
    if ((status != 0)); then
        for log in "$SCRATCH"/*.log; do
            [[ -s $log ]] && { echo "---- ${log##*/}" >&2; cat "$log" >&2; }
        done
    fi
    chmod -R u+rwx "$SCRATCH" 2>/dev/null || true
    rm -rf "$SCRATCH"
    exit "$status"
}
trap cleanup EXIT

# The tables here are written for this size.
[[ $(xdotool getdisplaygeometry) == "$SCREEN_W $SCREEN_H" ]] ||
    fail "the screen is $(xdotool getdisplaygeometry), not $SCREEN_W $SCREEN_H"

# start_tag ARG [OPTION...]: starts zemlok with ARG (and the options) in
# $WORK, through LAUNCHER when a script sets it (a command that ends by
# running what follows it in its own process); sets TAG_PID.
start_tag() {
    (cd "$WORK" && exec "${LAUNCHER[@]}" "$ZEMLOK" "$@") >>"$SCRATCH/zemlok-$1.log" 2>&1 &
    TAG_PID=$!
    STARTED+=("$TAG_PID")
}

# expect_clean_exit PID: the ended child PID exited with status 0, not by a crash.
expect_clean_exit() {
    local status=0
    wait "$1" || status=$?
    ((status == 0)) || fail "zemlok (pid $1) exited with status $status"
}

# ---------------------------------------------------------------- faults
# Helpers for the tests that break the directory, the companions or the
# accounts around a running instance (the accounts are in lib/accounts.sh).

# skip WHY: the test cannot run here; CTest reports it as skipped (77), not passed.
skip() {
    echo "SKIP: $*"
    exit 77
}

# recorder PATH RUNS [then...]: a companion script that appends "uid args" to
# RUNS (a file outside the watched directory), then runs `then` (default: exits).
recorder() {
    local path=$1 runs=$2
    shift 2
    # shellcheck disable=SC2016  # written into the script, for it to expand
    printf '#!/bin/sh\necho "$(id -u) $*" >>%q\n%s\n' "$runs" "${*:-exit 0}" >"$path"
    chmod 755 "$path"
}

# runs_of RUNS: the recorded runs, one line each ("" when none).
runs_of() { cat "$1" 2>/dev/null || true; }

# chain_links DIR: the five companions in DIR, each a link to $ZEMLOK.
chain_links() {
    local c
    for c in RevEvu DerIr1 DerIr2 DerIr3 DerIr4; do ln -s "$ZEMLOK" "$1/$c.Exe"; done
}
