#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The marker helper as users run it, through /bin/sh:
#   mark_test.sh PATH/TO/zemlok-mark
# - each level change leaves the job exactly one marker (none after "none"),
#   and inotify sees no moment without one and no marker written in place;
# - bad arguments are refused with status 2 and one line, changing nothing;
# - a failed write (a directory the user cannot write) keeps the old marker.
set -uo pipefail
mark=$(readlink -f "$1")
tmp=$(mktemp -d)
watcher=''
cleanup() {
  [[ -z $watcher ]] || kill "$watcher" 2>/dev/null
  chmod -R u+w "$tmp"  # the unwritable directory below
  rm -rf "$tmp"
}
trap cleanup EXIT
# shellcheck source=tests/install/check.sh
source "$(dirname "$0")/../install/check.sh"

# Whether NAME is a marker of JOB (exact case, as the helper writes them).
is_marker_of() {
  case $1 in "$2".Flr | "$2".Red | "$2".Yel | "$2".Grn) return 0 ;; esac
  return 1
}

# The markers of JOB in DIR, one per line, sorted.
markers_of() {
  local f out=()
  for f in "$1"/*; do
    is_marker_of "${f##*/}" "$2" && out+=("${f##*/}")
  done
  ((${#out[@]})) && printf '%s\n' "${out[@]}" | sort
  return 0
}

# ------------------------------------------------------------- level changes
dir=$tmp/status
mkdir "$dir"
job='nightly backup'  # a blank in the name: every path must be quoted
echo other >"$dir/disk.Yel"  # another job's marker, never to be touched
disk_inode=$(stat -c %i "$dir/disk.Yel")
steps=(Yel Red Red Grn Flr none Red Yel none none)

inotifywait -m -e create,modify,close_write,moved_to,moved_from,delete --format '%e|%f' \
  "$dir" >"$tmp/events" 2>"$tmp/watch.err" &
watcher=$!
for _ in $(seq 100); do
  grep -q 'Watches established' "$tmp/watch.err" && break
  sleep 0.05
done
grep -q 'Watches established' "$tmp/watch.err" || { cat "$tmp/watch.err" >&2; fail "inotifywait did not start"; exit 1; }

for i in "${!steps[@]}"; do
  level=${steps[$i]}
  sh "$mark" "$dir" "$job" "$level" || fail "step $i ($level): exit status $?"
  want=''
  [[ $level == none ]] || want="$job.$level"
  got=$(markers_of "$dir" "$job")
  [[ $got == "$want" ]] || fail "step $i ($level): markers are '${got//$'\n'/, }', want '$want'"
  : >"$dir/,step-$i"  # tells the event replay below where this step ends
done
leftover=$(find "$dir" -mindepth 1 ! -name ',step-*' ! -name 'disk.Yel' ! -name "$job.*")
[[ -z $leftover ]] || fail "left behind: $leftover"
[[ $(stat -c %i "$dir/disk.Yel") == "$disk_inode" && $(cat "$dir/disk.Yel") == other ]] ||
  fail "another job's marker was touched"

last=$((${#steps[@]} - 1))
for _ in $(seq 100); do
  grep -q "|,step-$last\$" "$tmp/events" && break
  sleep 0.05
done
kill "$watcher" 2>/dev/null
wait "$watcher" 2>/dev/null
watcher=''

# Replays what inotify saw: the job's markers after every event.
declare -A present=()
step=0 seen=0
while IFS='|' read -r events name; do
  if [[ $name == ,step-* ]]; then
    [[ $events == CREATE ]] && step=$((${name#,step-} + 1))
    continue
  fi
  is_marker_of "$name" "$job" || continue
  seen=$((seen + 1))
  level=${steps[$step]:-none}
  case $events in
    MOVED_TO) present[$name]=1 ;;
    DELETE | MOVED_FROM) unset 'present[$name]' ;;
    *)
      fail "step $step ($level): $name written in place ($events), not renamed into place whole"
      present[$name]=1
      ;;
  esac
  # Only "none" may leave the job without a marker.
  if ((${#present[@]} == 0)) && [[ $level != none ]]; then
    fail "step $step ($level): a moment with no marker of the job (after $events $name)"
  fi
done <"$tmp/events"
((seen > 0)) || fail "inotify saw no marker event at all"
((failures == 0)) && echo "ok   ${#steps[@]} level changes: one marker each time, never a moment without ($seen events)"

# ------------------------------------------------------------- refusals
dir=$tmp/refusals
mkdir "$dir"
echo keep >"$dir/job.Yel"
snapshot() { find "$dir" -printf '%P %i %s %T@ %m\n' | sort; }
before=$(snapshot)

# refused WHAT ARGS...: status 2, one line on stderr naming the helper,
# nothing on stdout, the directory as it was.
refused() {
  local what=$1 status=0
  shift
  (cd "$tmp" && sh "$mark" "$@") >"$tmp/out" 2>"$tmp/err" || status=$?
  local problems=()
  ((status == 2)) || problems+=("status $status")
  [[ ! -s $tmp/out ]] || problems+=("stdout: $(cat "$tmp/out")")
  [[ $(wc -l <"$tmp/err") -eq 1 ]] && grep -q '^zemlok-mark: ' "$tmp/err" ||
    problems+=("stderr: $(cat "$tmp/err")")
  [[ $(snapshot) == "$before" ]] || problems+=("the directory changed")
  if ((${#problems[@]})); then
    fail "$what: $(printf '%s; ' "${problems[@]}")"
  else
    echo "ok   refused: $what"
  fi
}

#       what                           DIR             JOB        LEVEL   (more)
refused "job with a slash"             "$dir"          a/job      Red
refused "job that is a path"           "$dir"          ../job     Red
refused "job ending in .Red"           "$dir"          x.Red      Red
refused "job ending in .flr, any case" "$dir"          x.flr      none
refused "job ending in .yEL"           "$dir"          job.yEL    Grn
refused "job ending in .GRN"           "$dir"          a.b.GRN    Yel
refused "empty job"                    "$dir"          ''         Red
refused "level in the wrong case"      "$dir"          job        red
refused "unknown level"                "$dir"          job        Blue
refused "level with a blank"           "$dir"          job        'Red '
refused "empty level"                  "$dir"          job        ''
refused "two arguments"                "$dir"          job
refused "four arguments"               "$dir"          job        Red     extra
refused "missing directory"            "$dir/nothing"  job        Red

usage=$(sh "$mark" --help) && [[ $(head -n1 <<<"$usage") == 'Usage: zemlok-mark DIR JOB LEVEL' ]] ||
  fail "--help: no usage line on stdout with status 0"

# ------------------------------------------------------------- failures
# The modes follow the user's umask (not mktemp's private 0600).
dir=$tmp/modes
mkdir "$dir"
(umask 022 && sh "$mark" "$dir" open Red) && [[ $(stat -c %a "$dir/open.Red") == 644 ]] ||
  fail "umask 022: open.Red has mode $(stat -c %a "$dir/open.Red" 2>&1)"
(umask 077 && sh "$mark" "$dir" closed Red) && [[ $(stat -c %a "$dir/closed.Red") == 600 ]] ||
  fail "umask 077: closed.Red has mode $(stat -c %a "$dir/closed.Red" 2>&1)"

# A directory in the marker's place: refused, nothing moved into it.
mkdir "$dir/odd.Flr"
sh "$mark" "$dir" odd Flr 2>"$tmp/err"
status=$?
((status == 1)) && [[ -z $(ls -A "$dir/odd.Flr") ]] && ! compgen -G "$dir/.odd.*" >/dev/null ||
  fail "a directory named odd.Flr: status $status, $(ls -A "$dir/odd.Flr" "$dir")"

# A user who cannot write the directory keeps the old marker: the new one
# must come first. Root writes any directory, so as root the helper runs as
# nobody; anyone else takes the write permission from their own directory.
dir=$tmp/locked
mkdir "$dir"
echo keep >"$dir/job.Yel"
chmod 755 "$tmp"
if ((EUID == 0)); then
  chmod 755 "$dir"
  as_other=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
else
  chmod 555 "$dir"
  as_other=()
fi
status=0
"${as_other[@]}" sh "$mark" "$dir" job Red 2>"$tmp/err" || status=$?
((status == 1)) && [[ -f $dir/job.Yel && ! -e $dir/job.Red ]] && [[ $(wc -l <"$tmp/err") -eq 1 ]] ||
  fail "unwritable directory: status $status, $(ls -A "$dir"), stderr: $(cat "$tmp/err")"
status=0
"${as_other[@]}" sh "$mark" "$dir" job none 2>"$tmp/err" || status=$?
((status == 1)) && [[ -f $dir/job.Yel ]] || fail "unwritable directory, none: status $status, $(ls -A "$dir")"

((failures == 0)) && echo "ok   modes, a directory in the way, an unwritable directory"
exit $((failures > 0))
