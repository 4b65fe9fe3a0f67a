#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `zemlok --check [DIR]` answers as a monitoring plugin, without a display:
# one line and the exit status for every level, the directory it cannot
# open or that was deleted, and a usage error. The case of another account
# runs as root only (skipped at the end otherwise).
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

# checks WHAT STATUS LINE_PATTERN COMMAND...: COMMAND's exit status and its
# one line of output.
checks() {
    local what=$1 want=$2 pattern=$3 out status=0
    shift 3
    out=$("$@" 2>"$SCRATCH/stderr.log") || status=$?
    [[ $status == "$want" ]] || problems+=("$what: exit status $status, not $want ($out)")
    [[ $out =~ $pattern && $(wc -l <<<"$out") == 1 ]] || problems+=("$what: said '$out', not /$pattern/")
}
nodisplay() { env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY "$@"; }

d=$WORK
checks "no marker" 0 "^ZEMLOK OK - no markers in $d\$" nodisplay "$ZEMLOK" --check "$d"
touch "$d/sub.Grn"
checks "green" 0 "^ZEMLOK GREEN - 1 marker in $d: sub.Grn\$" nodisplay "$ZEMLOK" --check "$d"
touch "$d/w.yel"
checks "warning, any case" 1 "^ZEMLOK WARNING - 1 marker in $d: w.yel\$" nodisplay "$ZEMLOK" --check "$d"
touch "$d/b.Red" "$d/a|perf=1.Red"
checks "alert, a '|' kept out of the performance data" 2 \
    "^ZEMLOK ALERT - 2 markers in $d: a\\\\x7Cperf=1.Red, b.Red\$" nodisplay "$ZEMLOK" --check "$d"
# Directories do not count; a dangling link does, as for the tag.
mkdir "$d/dir.Flr"
checks "a directory marker" 2 "^ZEMLOK ALERT - " nodisplay "$ZEMLOK" --check "$d"
ln -s "$SCRATCH/nowhere" "$d/gone.Flr"
checks "failure" 2 "^ZEMLOK FAILURE - 1 marker in $d: gone.Flr\$" nodisplay "$ZEMLOK" --check "$d"
# shellcheck disable=SC2016  # the inner shell expands its own arguments
checks "the current directory by default" 2 "^ZEMLOK FAILURE - 1 marker in $d: gone.Flr\$" \
    bash -c 'cd "$1" && exec env -u DISPLAY "$2" --check' _ "$d" "$ZEMLOK"

checks "no such directory" 3 "^ZEMLOK UNKNOWN - Cannot open $SCRATCH/none: no such file or directory \\(since [0-9:]+\\)\$" \
    nodisplay "$ZEMLOK" --check "$SCRATCH/none"
mkdir "$SCRATCH/deleted"
# shellcheck disable=SC2016  # the inner shell expands its own arguments
checks "the current directory deleted" 3 "^ZEMLOK UNKNOWN - $SCRATCH/deleted was deleted at [0-9:]+; waiting" \
    bash -c 'cd "$1" && rmdir "$1" && exec env -u DISPLAY "$2" --check' _ "$SCRATCH/deleted" "$ZEMLOK"

# A usage error: the usage text on stderr and status 2, as for every option.
for args in "--check $d extra" "--check -x" "--follow=xml"; do
    status=0
    read -ra argv <<<"$args"
    nodisplay "$ZEMLOK" "${argv[@]}" >/dev/null 2>"$SCRATCH/usage.log" || status=$?
    [[ $status == 2 ]] && grep -q '^Usage: zemlok' "$SCRATCH/usage.log" ||
        problems+=("zemlok $args: exit status $status, $(head -1 "$SCRATCH/usage.log")")
done

# The README's cron line: silent while fine, the line (for cron to mail) when not.
cron=$(grep -m1 '^\*/10 \* \* \* \* out=.*zemlok --check' "$(dirname "$0")/../../README.md" | cut -d' ' -f6-)
[[ -n $cron ]] || problems+=("no cron line for --check in the README")
mkdir -p "$SCRATCH/home/status"
said=$(cd / && HOME=$SCRATCH/home PATH=$(dirname "$ZEMLOK"):$PATH sh -c "$cron")
[[ -z $said ]] || problems+=("the cron line said '$said' with no marker")
touch "$SCRATCH/home/status/disk.Red"
said=$(cd / && HOME=$SCRATCH/home PATH=$(dirname "$ZEMLOK"):$PATH sh -c "$cron")
[[ $said == "ZEMLOK ALERT - 1 marker in ~/status: disk.Red" ]] ||
    problems+=("the cron line said '$said' for an alert")

if ((EUID == 0)); then
    mkdir -m 700 "$SCRATCH/private"
    touch "$SCRATCH/private/x.Red"
    checks "a directory it may not open" 3 "^ZEMLOK UNKNOWN - Cannot open $SCRATCH/private: permission denied" \
        setpriv --reuid=65534 --regid=65534 --clear-groups env -u DISPLAY "$ZEMLOK" --check "$SCRATCH/private"
fi
problems_fail
((EUID == 0)) || skip "not root: the directory of another account was not tried"
