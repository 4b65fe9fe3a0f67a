#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Usage: shellcheck.sh SRC
# Runs shellcheck over every shell script of the source tree SRC: the files
# named *.sh and those whose first line starts sh or bash (dev.sh, .ci/run,
# the marker helper). Run from SRC, so that the source directives' paths
# (written from the top of the tree) resolve; SRC/.shellcheckrc holds the
# warnings turned off for the whole tree, and why.
set -euo pipefail
src=$(readlink -f "${1:?usage: $0 SOURCE_DIR}")
command -v shellcheck >/dev/null || { echo "SKIP: shellcheck is not installed (./dev.sh installs it)"; exit 77; }
cd "$src"

scripts=()
while IFS= read -r -d '' f; do
    if [[ $f == *.sh ]] || head -n1 "$f" | grep -qE '^#!(/usr)?/bin/(env )?(ba)?sh\b'; then
        scripts+=("${f#./}")
    fi
done < <(find . \( -name .git -o -path './build*' \) -prune -o -type f -print0 | sort -z)
((${#scripts[@]} > 0)) || { echo "FAIL: no shell script found under $src" >&2; exit 1; }

echo "shellcheck $(shellcheck --version | sed -n 's/^version: //p') over ${#scripts[@]} scripts"
shellcheck --external-sources "${scripts[@]}"
