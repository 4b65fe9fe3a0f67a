#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# install.cli: what zemlok answers when it has no display to draw on.
#   cli_test.sh ZEMLOK_BINARY
# --help and --version must work without one; a missing or unreachable
# display is one line on stderr and status 1, never Qt's abort (status 134).
set -uo pipefail
zemlok=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck source=tests/install/check.sh
source "$(dirname "$0")/check.sh"

# check NAME DISPLAY STATUS STDOUT_ERE STDERR_ERE ARGS...
# DISPLAY "-" runs with DISPLAY unset (WAYLAND_DISPLAY always is). STDOUT_ERE
# must match every line of stdout; STDERR_ERE must match stderr's one and only
# line. An empty ERE means the stream must be empty.
check() {
  local name=$1 display=$2 want_status=$3 out_re=$4 err_re=$5
  shift 5
  local env=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
  [[ $display == - ]] || env+=("DISPLAY=$display")
  (cd "$tmp" && "${env[@]}" "$zemlok" "$@") >"$tmp/out" 2>"$tmp/err"
  local status=$? problems=()
  ((status == want_status)) || problems+=("status $status, want $want_status")
  if [[ -z $out_re ]]; then
    [[ ! -s $tmp/out ]] || problems+=("stdout not empty")
  elif [[ ! -s $tmp/out ]] || grep -Evq -- "$out_re" "$tmp/out"; then
    problems+=("stdout does not match /$out_re/")
  fi
  if [[ -z $err_re ]]; then
    [[ ! -s $tmp/err ]] || problems+=("stderr not empty")
  elif [[ $(wc -l <"$tmp/err") -ne 1 ]] || ! grep -Eq -- "$err_re" "$tmp/err"; then
    problems+=("stderr is not one line matching /$err_re/")
  fi
  if ((${#problems[@]})); then
    fail "$name: $(printf '%s; ' "${problems[@]}")"
    sed 's/^/  stdout: /' "$tmp/out" >&2
    sed 's/^/  stderr: /' "$tmp/err" >&2
  else
    echo "ok   $name"
  fi
}

#     name                 DISPLAY  status  stdout                         stderr                                       args
check version              -        0       '^ZemLok 1\.0 / 21\.03\.14$'   ''                                           --version
check help                 -        0       '^'                            ''                                           --help
check no-display           -        1       ''                             '^zemlok: no display to connect to'          04
check no-display-switch    -        1       ''                             '^zemlok: no display to connect to'          SW1
check unreachable-display  :4095    1       ''                             '^zemlok: cannot connect to display :4095$'  04

# -h is --help; any other first argument that starts with a dash is a typo or
# another program's option: the usage on stderr and status 2, display or not,
# never a switch instance that waits unseen.
(cd "$tmp" && env -u DISPLAY "$zemlok" -h) >"$tmp/out" 2>"$tmp/err"
status=$?
if ((status == 0)) && [[ ! -s $tmp/err ]] && cmp -s "$tmp/out" <(env -u DISPLAY "$zemlok" --help); then
  echo "ok   -h is --help"
else
  fail "-h: status $status, stderr '$(cat "$tmp/err")', stdout is not that of --help"
fi
for typo in --bogus -x - --HELP --version=1 -help; do
  for display in - :4095; do
    env=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
    [[ $display == - ]] || env+=("DISPLAY=$display")
    (cd "$tmp" && timeout 10 "${env[@]}" "$zemlok" "$typo" 04) >"$tmp/out" 2>"$tmp/err"
    status=$?
    if ((status == 2)) && [[ ! -s $tmp/out ]] && [[ $(head -n1 "$tmp/err") == "zemlok: unknown option $typo" ]] &&
      grep -q '^Usage: zemlok' "$tmp/err"; then
      echo "ok   $typo (DISPLAY ${display/-/unset}): usage on stderr, status 2"
    else
      fail "$typo (DISPLAY ${display/-/unset}): status $status, want 2 with 'zemlok: unknown option $typo' and the usage on stderr"
      sed 's/^/  stdout: /' "$tmp/out" >&2
      sed 's/^/  stderr: /' "$tmp/err" >&2
    fi
  done
done

# A level the fullscreen choice does not know is refused the same way, with
# the words it knows.
for bad in --above-fullscreen= --above-fullscreen=Failure --above-fullscreen=none '--above-fullscreen=cannot see' \
  --above-fullscreen=red; do
  (cd "$tmp" && timeout 10 env -u DISPLAY "$zemlok" 04 "$bad") >"$tmp/out" 2>"$tmp/err"
  status=$?
  if ((status == 2)) && [[ ! -s $tmp/out ]] && head -n1 "$tmp/err" | grep -qF "failure, alert, warning, green" &&
    grep -q '^Usage: zemlok' "$tmp/err"; then
    echo "ok   04 '$bad': the levels and the usage on stderr, status 2"
  else
    fail "04 '$bad': status $status, want 2 with the levels and the usage on stderr"
    sed 's/^/  stderr: /' "$tmp/err" >&2
  fi
done

# An option of a corner tag written first asks for the corner it follows;
# after a switch argument it is said to do nothing, once, and the switch
# instance goes on (here to the missing display); after a corner, nothing is said.
for opt in --symbols --notify --monitor=HDMI-1 --above-fullscreen=alert; do
  (cd "$tmp" && timeout 10 env -u DISPLAY "$zemlok" "$opt") >"$tmp/out" 2>"$tmp/err"
  status=$?
  if ((status == 2)) && [[ $(head -n1 "$tmp/err") == "zemlok: $opt follows a corner, e.g. zemlok 04 $opt" ]] &&
    grep -q '^Usage: zemlok' "$tmp/err"; then
    echo "ok   $opt first: asks for a corner, status 2"
  else
    fail "$opt first: status $status, want 2 with a hint at the corner and the usage on stderr"
    sed 's/^/  stderr: /' "$tmp/err" >&2
  fi
  for first in SW1 SWX foo 04; do
    (cd "$tmp" && timeout 10 env -u DISPLAY "$zemlok" "$first" "$opt") >"$tmp/out" 2>"$tmp/err"
    status=$?
    said=$(grep -cxF "zemlok: $opt is for a corner tag (01 to 04); switch mode shows no tag and goes on without it" \
      "$tmp/err")
    want=1
    [[ $first == 04 ]] && want=0
    if ((status == 1 && said == want)) && tail -n1 "$tmp/err" | grep -q '^zemlok: no display to connect to'; then
      echo "ok   $first $opt: said $said times, then as without it"
    else
      fail "$first $opt: status $status, said $said times (want $want), then not the missing display"
      sed 's/^/  stderr: /' "$tmp/err" >&2
    fi
  done
done

# The usage text leads with itself and names every kind of argument.
help=$(env -u DISPLAY "$zemlok" --help)
[[ $(head -n1 <<<"$help") == "Usage: zemlok"* ]] || fail "help: the first line is not the usage line"
for word in 01 04 SWX SW1 SW4 -h --help --version --symbols --above-fullscreen=LEVEL ZemLok.Eop 'zemlok(1)'; do
  grep -qF -- "$word" <<<"$help" || fail "help: does not mention $word"
done

exit $((failures > 0))
