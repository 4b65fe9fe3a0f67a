# SPDX-License-Identifier: MIT
# Shared by the install tests: count failures, keep going, fail at the end.
# shellcheck shell=bash
failures=0

fail() {
  echo "FAIL $*" >&2
  failures=$((failures + 1))
}
