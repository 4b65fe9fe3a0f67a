#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The marker helper as users run it, through /bin/sh:
#   mark_test.sh PATH/TO/zemlok-mark
# - each level change leaves the job exactly one marker (none after "none"),
#   and inotify sees no moment without one and no marker written in place;
# - bad arguments are refused with status 2 and one line, changing nothing;
# - a failed write (a directory the user cannot write) keeps the old marker;
# - calls that race leave the job exactly one marker (none after "none"), of
#   one of their levels; markers of the job in any case count as its own;
# - a full file system (no data blocks left) still takes a marker.
set -uo pipefail
mark=$(readlink -f "$1")
tmp=$(mktemp -d)
watcher='' mounted=''
# shellcheck disable=SC2317  # run by the trap below
cleanup() {
  [[ -z $watcher ]] || kill "$watcher" 2>/dev/null
  chmod -R u+w "$tmp"  # the unwritable directory below
  [[ -z $mounted ]] || umount "$mounted"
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

# ------------------------------------------------------------- races
# Two calls at once, 200 times for every pair of levels, each time from a
# green marker: what is left is exactly one marker of one of the two levels,
# or none where a "none" may have come last. The pairs run side by side,
# each in a directory of its own.
levels=(Flr Red Yel Grn none)
race_pair() { # DIR L1 L2: prints one line per bad outcome
  local dir=$1 a=$2 b=$3 run got left
  mkdir "$dir"
  shopt -s nullglob  # in this background job only
  for ((run = 1; run <= 200; run++)); do
    : >"$dir/job.Grn"
    sh "$mark" "$dir" job "$a" & sh "$mark" "$dir" job "$b" & wait
    left=("$dir"/job.*)
    got=${left[*]##*/}
    case "$got" in
      "job.$a" | "job.$b") ;;
      '') [[ $a == none || $b == none ]] || echo "$a vs $b, run $run: no marker left" ;;
      *) echo "$a vs $b, run $run: markers '$got'" ;;
    esac
  done
}
pids=()
for ((i = 0; i < ${#levels[@]}; i++)); do
  for ((j = i + 1; j < ${#levels[@]}; j++)); do
    race_pair "$tmp/race-$i-$j" "${levels[$i]}" "${levels[$j]}" >"$tmp/race-$i-$j.out" 2>&1 &
    pids+=($!)
  done
done
wait "${pids[@]}"
bad=$(cat "$tmp"/race-*.out)
if [[ -n $bad ]]; then
  fail "racing calls, $(wc -l <<<"$bad") bad outcomes of $((${#pids[@]} * 200)):$(head -n 5 <<<"$bad" | sed 's/^/\n  /')"
else
  echo "ok   racing calls: one marker of one of the two levels, ${#pids[@]} pairs x 200"
fi

# ------------------------------------------------------------- case variants
# A marker of the job in another case is the job's: replaced or removed like
# the exact one. Another job's markers, a job differing in case included, stay.
dir=$tmp/variants
mkdir "$dir"
# start markers|level|what is left of job's
rows=(
  "job.RED|none|"
  "job.RED job.yel|none|"
  "job.RED|Yel|job.Yel"
  "job.red|Red|job.Red"
  "job.fLR job.Grn|Grn|job.Grn"
)
for row in "${rows[@]}"; do
  IFS='|' read -r start level want <<<"$row"
  rm -f "$dir"/*
  for f in $start; do : >"$dir/$f"; done
  : >"$dir/JOB.Red" && : >"$dir/other.RED"
  sh "$mark" "$dir" job "$level" || fail "variants $start -> $level: exit status $?"
  got=$(cd "$dir" && printf '%s\n' * | grep -v -x -e JOB.Red -e other.RED | paste -sd' ')
  [[ $got == "$want" ]] || fail "variants: $start then $level leaves '$got', want '$want'"
  [[ -e $dir/JOB.Red && -e $dir/other.RED ]] || fail "variants: $start then $level removed another job's marker"
done
((failures == 0)) && echo "ok   case variants of the job's markers"

# ------------------------------------------------------------- full file system
# A marker is an empty file: with every data block taken, a level is still
# raised (as root only: a small tmpfs is mounted for it).
full=$tmp/full
mkdir "$full"
if ((EUID == 0)) && mount -t tmpfs -o size=256k tmpfs "$full" 2>/dev/null; then
  mounted=$full
  : >"$full/job.Yel"
  head -c 1M /dev/zero >"$full/filler" 2>/dev/null
  status=0
  sh "$mark" "$full" job Red 2>"$tmp/err" || status=$?
  got=$(markers_of "$full" job | paste -sd' ')
  ((status == 0)) && [[ $got == job.Red ]] ||
    fail "full file system: status $status, markers '$got', stderr: $(cat "$tmp/err")"
  umount "$full" && mounted=''
  ((failures == 0)) && echo "ok   a full file system takes a marker"
else
  echo "skip a full file system: cannot mount a tmpfs here (not root?)"
fi
exit $((failures > 0))
