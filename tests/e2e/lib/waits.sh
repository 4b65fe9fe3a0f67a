# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The verdict and the waits of every end-to-end script; sourced by lib.sh and
# by under_wm.sh.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

note() { echo "-- $*"; }

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Waits are stretched by ZEMLOK_TIME_SCALE (a whole number; the sanitizer
# build sets it), since such a build starts and paints several times slower.
# Only the waits: how long something must keep holding stays as written.
TIME_SCALE=${ZEMLOK_TIME_SCALE:-1}

# wait_for SECONDS WHAT COMMAND...: polls COMMAND every 100 ms until it
# succeeds; fails the test with WHAT when SECONDS (times the scale) pass first.
wait_for() {
    local timeout=$1 what=$2
    shift 2
    within "$timeout" "$@" || fail "not within $((timeout * TIME_SCALE))s: $what"
}

# within SECONDS COMMAND...: polls COMMAND every 100 ms until it succeeds;
# fails (without ending the test) when SECONDS (times the scale) pass first.
within() {
    local deadline=$(($(now_ms) + $1 * TIME_SCALE * 1000))
    shift
    until "$@"; do
        (($(now_ms) < deadline)) || return 1
        sleep 0.1
    done
}

# holds SECONDS WHAT COMMAND...: COMMAND must keep succeeding, checked every
# 100 ms, for SECONDS (fractions allowed).
holds() {
    local duration=$1 what=$2
    shift 2
    local end_ms
    end_ms=$(($(now_ms) + $(awk -v s="$duration" 'BEGIN { printf "%d", s * 1000 }')))
    while (($(now_ms) < end_ms)); do
        "$@" || fail "stopped holding: $what"
        sleep 0.1
    done
}
