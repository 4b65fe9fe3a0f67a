#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Usage: manpages.sh SRC
# Formats every manual page under SRC/dist with all of groff's warnings on:
# a warning (a stray control character, an unknown request or escape) is a
# page that reads wrong in man(1), and fails the test with groff's words.
set -euo pipefail
src=$(readlink -f "${1:?usage: $0 SOURCE_DIR}")
command -v groff >/dev/null || { echo "SKIP: groff is not installed (./dev.sh installs it)"; exit 77; }
pages=("$src"/dist/*.[1-8])
[[ -e ${pages[0]} ]] || { echo "FAIL: no manual page under $src/dist" >&2; exit 1; }
status=0
for page in "${pages[@]}"; do
    # A page that stands for another (".so man1/other.1", as man(1) reads it
    # once installed) must name one here.
    if read -r request target <"$page" && [[ $request == .so ]]; then
        [[ -f $src/dist/${target##*/} ]] || { echo "FAIL: ${page#"$src"/} stands for $target, which dist/ lacks" >&2; status=1; }
        continue
    fi
    warnings=$(groff -ww -man -z "$page" 2>&1) || true
    if [[ -n $warnings ]]; then
        echo "FAIL: ${page#"$src"/}:" >&2
        echo "$warnings" >&2
        status=1
    fi
done
((status == 0)) && echo "${#pages[@]} manual pages without a warning"
exit "$status"
