# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The problem collector, for scripts that check many cases and report every
# failing one at the end rather than stopping at the first; sourced by lib.sh.
# A script adds to `problems` directly (problems+=("what went wrong")) or
# through the helpers below, and ends with problems_fail.

problems=()

# check WHAT COMMAND...: COMMAND must succeed now; WHAT is noted when not.
check() { "${@:2}" || problems+=("$1"); }

# check_within SECONDS WHAT COMMAND...: COMMAND must succeed within SECONDS
# (times the scale, as wait_for); WHAT is noted when it does not.
check_within() { within "$1" "${@:3}" || problems+=("$2"); }

# problems_fail: fails the test with every problem noted, one a line; nothing
# when there is none.
problems_fail() {
    ((${#problems[@]} == 0)) || fail "$(printf '\n  %s' "${problems[@]}")"
}
