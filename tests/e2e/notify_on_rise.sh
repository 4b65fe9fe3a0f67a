#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# --notify: a rise in level is told to the desktop's notification service,
# a fall is not, a burst of changes is one notification that replaces the
# tag's previous one, a marker's name arrives escaped, a missing service is
# said once on stderr and the tag goes on; without the option nothing is
# sent. Unknown options are refused. A stub service on a bus of the test's
# own records each call.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null || skip "python3-dbus or python3-gi is missing"

status=0
timeout 10 "$ZEMLOK" 01 --notfy 2>"$SCRATCH/refused" || status=$?
((status == 2)) && grep -q '^Usage: zemlok' "$SCRATCH/refused" ||
    problems+=("an unknown option: status $status, $(cat "$SCRATCH/refused")")
"$ZEMLOK" --help | grep -q -- '--notify' || problems+=("--help does not list --notify")

bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || fail "no session bus"
export DBUS_SESSION_BUS_ADDRESS=${bus%%$'\n'*} NO_AT_BRIDGE=1
bus_pid=${bus##*$'\n'}
record=$SCRATCH/notifications
/usr/bin/python3 "$(dirname "$0")/lib/notifications.py" "$record" &
service=$!
trap 'status=$?; kill "$service" "$bus_pid" 2>/dev/null; (exit $status); cleanup' EXIT

# told N: the service has had N notifications.
told() { (($(grep -vc '^ready$' "$record") == $1)); }
last() { tail -n 1 "$record"; }
ready() { grep -qs '^ready$' "$record"; }
wait_for 5 "the stub service owns its name" ready

(cd "$WORK" && exec "$ZEMLOK" 04 --notify) >>"$SCRATCH/notify.log" 2>&1 &
tag=$!
STARTED+=("$tag")
start_tag 01  # without the option
wait_for 10 "both tags show no markers" corner_is "$tag" "$SILVER"
wait_for 5 "both tags show no markers" corner_is "$TAG_PID" "$SILVER"
holds 1.5 "the level a tag starts with is not told" told 0

# A rise to green, which the tag hides by default, is not told either.
touch "$WORK/g.Grn"
wait_for 5 "green hides the tag" tag_shows "$tag" hidden
holds 2 "a rise to a hidden level is not told" told 0
rm "$WORK/g.Grn"

touch "$WORK/b.Yel"
wait_for 5 "a rise is told" told 1
[[ $(last) == $'0\tZemLok, bottom right: warning\t1 marker in '"$WORK"$':\\nb.Yel\tzemlok\tByte:0' ]] ||
    problems+=("the rise to warning: $(last)")
rm "$WORK/b.Yel"
holds 2 "a fall is not told" told 1

# A burst, with a name that is markup: one notification, of the highest
# level, replacing the first.
touch "$WORK/c.Red"
sleep 0.3
touch "$WORK/d<b>x&amp;.Flr"
wait_for 5 "the burst is told" told 2
holds 2 "a burst is told once" told 2
[[ $(last) == $'1\tZemLok, bottom right: failure\t1 marker in '"$WORK"$':\\nd&lt;b&gt;x&amp;amp;.Flr\tzemlok\tByte:2' ]] ||
    problems+=("the burst: $(last)")
grep -q 'top left' "$record" && problems+=("a tag without --notify sent: $(cat "$record")")

# A burst whose first marker is gone by its end names the one there then.
rm "$WORK/c.Red" "$WORK/d<b>x&amp;.Flr"
wait_for 5 "no markers before the second burst" corner_is "$tag" "$SILVER"
touch "$WORK/gone.Red"
sleep 0.3
touch "$WORK/z.Red" && rm "$WORK/gone.Red"
wait_for 5 "the second burst is told" told 3
[[ $(last) == *$'\tZemLok, bottom right: alert\t1 marker in '"$WORK"$':\\nz.Red\tzemlok\tByte:1' ]] ||
    problems+=("the second burst: $(last)")
rm "$WORK/z.Red"
touch "$WORK/c.Red" "$WORK/d<b>x&amp;.Flr"

# No service: said once, and the tag goes on.
kill "$service"
wait "$service" 2>/dev/null || true
for _ in 1 2; do
    rm "$WORK/c.Red" "$WORK/d<b>x&amp;.Flr"
    wait_for 5 "no markers again" corner_is "$tag" "$SILVER"
    touch "$WORK/c.Red" "$WORK/d<b>x&amp;.Flr"
    wait_for 5 "failure again" corner_is "$tag" "$MAGENTA"
    sleep 1.5
done
said=$(grep -c 'no desktop notification service' "$SCRATCH/notify.log" || true)
((said == 1)) || problems+=("a missing service was said $said times: $(cat "$SCRATCH/notify.log")")
alive "$tag" || problems+=("the tag ended without a notification service")

problems_fail
note "rises are told, once per burst, and nothing else"
