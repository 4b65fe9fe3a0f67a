#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The marker helper as users run it, through /bin/sh:
#   mark_test.sh PATH/TO/zemlok-mark
# - each level change leaves the job exactly one marker (none after "none"),
#   and inotify sees no moment without one and no marker written in place;
# - bad arguments are refused with status 2 and one line, changing nothing;
# - a deadline (--every, --grace) is the new marker's whole content, and a
#   later call without one leaves an empty marker;
# - a failed write (a directory the user cannot write) keeps the old marker;
# - calls that race leave the job exactly one marker (none after "none"), of
#   one of their levels; markers of the job in any case count as its own;
# - a full file system (no data blocks left) still takes a marker;
# - another account that shares the directory (a group directory without the
#   sticky bit, and a sticky one) and swaps names the moment the helper's
#   temporary entry appears neither changes a file of the user's through it
#   nor gets a marker put elsewhere while the helper says it is done (as
#   root only: throwaway accounts from tests/e2e/lib/accounts.sh).
set -uo pipefail
mark=$(readlink -f "$1")
tmp=$(mktemp -d)
watcher='' mounted='' swapper=''
USERS=() GROUPS_MADE=()
# shellcheck disable=SC2317  # run by the trap below
cleanup() {
  [[ -z $watcher ]] || kill "$watcher" 2>/dev/null
  [[ -z $swapper ]] || kill -- "-$swapper" 2>/dev/null
  local name
  for name in "${USERS[@]}"; do userdel "$name" 2>/dev/null || userdel -f "$name" 2>/dev/null; done
  for name in "${GROUPS_MADE[@]}"; do groupdel "$name" 2>/dev/null; done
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

# Replays what inotify saw: the job's markers after every event. A rename
# within the directory is one step: its MOVED_FROM is followed at once by
# its MOVED_TO (the directory is locked between).
declare -A present=()
step=0 seen=0 moved_from=''
while IFS='|' read -r events name; do
  if [[ $name == ,step-* ]]; then
    [[ -z $moved_from ]] || fail "step $step: $moved_from was moved out and nothing in"
    moved_from=''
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
    [[ $events == MOVED_FROM && -z $moved_from ]] && { moved_from=$name; continue; }
    fail "step $step ($level): a moment with no marker of the job (after $events $name)"
  fi
  [[ $events == MOVED_TO ]] && moved_from=''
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
refused "every without a unit"         "$dir"          job        Grn     --every 24
refused "every of zero"                "$dir"          job        Grn     --every 0h
refused "every with a sign"            "$dir"          job        Grn     --every=-1h
refused "every without a value"        "$dir"          job        Grn     --every
refused "grace in weeks"               "$dir"          job        Grn     --every 1d --grace 1w
refused "grace without every"          "$dir"          job        Grn     --grace 1h
refused "every on none"                "$dir"          job        none    --every 1h

usage=$(sh "$mark" --help) && [[ $(head -n1 <<<"$usage") == 'Usage: zemlok-mark DIR JOB LEVEL '* ]] ||
  fail "--help: no usage line on stdout with status 0"

# ------------------------------------------------------------- deadlines
# The deadline is the marker's whole content, there from the moment the
# marker appears; a later call without one leaves an empty marker (a renamed
# file would have kept the old deadline).
dir=$tmp/deadlines
mkdir "$dir"
sh "$mark" "$dir" backup Grn --every 24h --grace 2h || fail "--every: status $?"
[[ $(cat "$dir/backup.Grn" 2>&1) == $'every=24h\ngrace=2h' ]] || fail "--every: content $(cat "$dir/backup.Grn" 2>&1)"
sh "$mark" "$dir" backup Grn --every=90s || fail "--every=: status $?"
[[ $(cat "$dir/backup.Grn" 2>&1) == every=90s ]] || fail "--every= rewrite: content $(cat "$dir/backup.Grn" 2>&1)"
sh "$mark" "$dir" backup Red || fail "level without a deadline: status $?"
[[ -f $dir/backup.Red && ! -s $dir/backup.Red && ! -e $dir/backup.Grn ]] ||
  fail "level without a deadline: $(ls -l "$dir")"
echo "ok   deadlines written whole, dropped without --every"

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
  # With every inode taken, the job's marker itself changes its name.
  mount -t tmpfs -o size=256k,nr_inodes=16 tmpfs "$full" && mounted=$full
  : >"$full/job.Yel"
  for i in $(seq 32); do { : >"$full/f$i"; } 2>/dev/null || break; done
  status=0
  sh "$mark" "$full" job Red 2>"$tmp/err" || status=$?
  got=$(markers_of "$full" job | paste -sd' ')
  ((status == 0)) && [[ $got == job.Red ]] ||
    fail "no free inodes: status $status, markers '$got', stderr: $(cat "$tmp/err")"
  umount "$full" && mounted=''
  ((failures == 0)) && echo "ok   a full file system takes a marker, out of blocks or of inodes"
else
  echo "skip a full file system: cannot mount a tmpfs here (not root?)"
fi
# ------------------------------------------------------------- another account
# $a runs the helper in a directory it shares with $b; $b watches it and, the
# moment an entry of the job's appears that is no marker (the helper's
# temporary one), swaps a name:
#   expose  renames a link to a private file of $a's (mode 600) over that
#           entry, for a mode change or a move through the name to reach it;
#   plant   renames a link to a directory of $a's into the marker's place,
#           job.Red, for the move to put the marker into that directory;
#   theirs  renames an empty file of its own over that entry, for the
#           helper to set it as $a's marker (and $b to remove it later).
# Whatever the helper then does, $a's file keeps its mode and content, $a's
# directory stays empty, no temporary entry of the helper's is left, and
# either the helper says it failed (status 1, a line on stderr) and the old
# job.YEL stays, or it exits 0 and job.Red is $a's own regular file and
# job.YEL is gone. Each way of swapping runs many times in a setgid group
# directory without the sticky bit and in a sticky one, root's and $a's own
# (2775 and 3775): the helper before this test lost the first on the first
# few tries, the second in both; one later lost the first in $a's own group
# directory, which it took for unshared.
# shellcheck disable=SC2317  # called by test_user (accounts.sh)
skip() {
  echo "skip another account: $*"
  exit $((failures > 0))
}
SCRATCH=$tmp
# shellcheck source=tests/e2e/lib/accounts.sh
source "$(dirname "$0")/../e2e/lib/accounts.sh"
ZEMLOK=$mark  # private_copy (in two_accounts) copies it where both may run it
two_accounts "zl$$m"
mark=$ZEMLOK
# $a's own team directories: $b may add entries to both, and rename $a's
# in the one without the sticky bit.
own_team=$SCRATCH/own-team own_sticky=$SCRATCH/own-sticky
mkdir "$own_team" "$own_sticky"
chown "$a:zl$$m" "$own_team" "$own_sticky"
chmod 2775 "$own_team" && chmod 3775 "$own_sticky"
# Neither private_copy nor the accounts make it: $a's home, for its file and directory.
dropped "$a"
home=$SCRATCH/home-$a
printf private >"$home/secret"
mkdir "$home/docs"
chown "$a:" "$home/secret" "$home/docs"
chmod 600 "$home/secret" && chmod 700 "$home/docs"

# The swapper runs as $b in a process group of its own (ended as one), with a
# pool of links made beforehand, so that each swap is one rename.
# shellcheck disable=SC2016  # expanded by the swapper's own shell
swap_code='
dir=$1 way=$2 target=$3 n=0
case $way in
  theirs) for i in $(seq 300); do : >"$dir/,b$i" || exit 1; done ;;
  *) for i in $(seq 300); do ln -s "$target" "$dir/,b$i" || exit 1; done ;;
esac
inotifywait -m -e create --format %f "$dir" | while IFS= read -r name; do
  case $name in .job.*) ;; *) continue ;; esac
  n=$((n + 1))
  case $way in
    expose | theirs) mv -fT "$dir/,b$n" "$dir/$name" ;;
    plant) mv -fT "$dir/,b$n" "$dir/job.Red" ;;
  esac 2>/dev/null
done'
# Without a swapper, the helper sets $a's marker in either directory.
for dir in "$team" "$sticky" "$own_team" "$own_sticky"; do
  status=0
  as_user "$a" sh "$mark" "$dir" job Yel 2>"$tmp/err" && as_user "$a" sh "$mark" "$dir" job Grn 2>>"$tmp/err" || status=$?
  got=$(find "$dir" -mindepth 1 -printf '%f %u %y\n')
  ((status == 0)) && [[ $got == "job.Grn $a f" ]] ||
    fail "${dir##*/}, no other account at work: status $status, left '$got', stderr: $(cat "$tmp/err")"
  rm -f "$dir/job.Grn"
done

runs=60
for way in expose plant theirs; do
  for dir in "$team" "$sticky" "$own_team" "$own_sticky"; do
    case $way in expose) target=$home/secret ;; plant) target=$home/docs ;; theirs) target='' ;; esac
    : >"$tmp/swap.err"
    dropped "$b"
    setsid "${DROPPED[@]}" bash -c "$swap_code" swapper "$dir" "$way" "$target" 2>"$tmp/swap.err" &
    swapper=$!
    for _ in $(seq 100); do
      grep -q 'Watches established' "$tmp/swap.err" && break
      sleep 0.05
    done
    grep -q 'Watches established' "$tmp/swap.err" || { fail "$way: the swapper did not start: $(cat "$tmp/swap.err")"; break 2; }
    bad=() swapped=0
    for ((run = 1; run <= runs; run++)); do
      rm -f "$dir/job.Red" "$dir/job.YEL"
      # Not in the helper's own case: it is not renamed to the new level,
      # so the new marker is made under a temporary name for $b to see.
      : >"$dir/job.YEL" && chown "$a:" "$dir/job.YEL"
      status=0
      as_user "$a" sh "$mark" "$dir" job Red 2>"$tmp/err" || status=$?
      problems=()
      [[ $(stat -c %a "$home/secret") == 600 && $(cat "$home/secret") == private ]] ||
        problems+=("$a's private file became mode $(stat -c %a "$home/secret")")
      stray=$(find "$home/docs" -mindepth 1 -printf '%f ')
      [[ -z $stray ]] || problems+=("$a's directory got $stray")
      rm -rf "${home:?}/docs/"* "$home/docs/".[!.]* 2>/dev/null
      chmod 600 "$home/secret"
      stray=$(find "$dir" -mindepth 1 -maxdepth 1 -name '.job.*' -user "$a" -printf '%f ')
      [[ -z $stray ]] || problems+=("left behind: $stray")
      if ((status == 0)); then
        # Where the directory is not sticky, $b may rename over job.Red
        # after the helper is done too (its swap comes late on a busy
        # machine): that is $b's link in the name, with $a's directory left
        # empty (checked above), not the helper's doing.
        late=''
        [[ ! -k $dir && -L $dir/job.Red && $(stat -c %U "$dir/job.Red") == "$b" ]] && late=1
        [[ -n $late || (-f $dir/job.Red && ! -L $dir/job.Red && $(stat -c %U "$dir/job.Red") == "$a") ]] ||
          problems+=("exit 0, but job.Red is $(stat -c '%F of %U' "$dir/job.Red" 2>&1)")
        [[ ! -e $dir/job.YEL ]] || problems+=("exit 0, but job.YEL is still there")
      else
        ((status == 1)) && grep -q '^zemlok-mark: ' "$tmp/err" || problems+=("status $status, stderr: $(cat "$tmp/err")")
        # $b's late rename over job.Red, after the other markers went, is
        # said as such; otherwise the old marker must be there.
        [[ -f $dir/job.YEL ]] || grep -q "while the job's other markers were removed" "$tmp/err" ||
          problems+=("status $status, and the old job.YEL is gone: $(cat "$tmp/err")")
        swapped=$((swapped + 1))
      fi
      find "$dir" -mindepth 1 -maxdepth 1 -name '.job.*' -exec rm -rf {} +
      ((${#problems[@]} == 0)) || bad+=("run $run: $(printf '%s; ' "${problems[@]}")")
    done
    kill -- "-$swapper" 2>/dev/null
    wait "$swapper" 2>/dev/null
    swapper=''
    where=${dir##*/}
    if ((${#bad[@]})); then
      fail "$way in $where: ${#bad[@]} bad outcomes of $runs:$(printf '\n  %s' "${bad[@]:0:5}")"
    else
      echo "ok   $way in $where: $runs calls under a swapping account, $swapped refused with a message"
    fi
    find "$dir" -mindepth 1 -delete
  done
done
exit $((failures > 0))
