#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The window never waits on a bus. In each state of the session and the
# accessibility bus the tag shows its splash and then its level in the usual
# time, a bus that does not answer at the start is said once on stderr,
# --notify and what a screen reader reads come as soon as the bus answers,
# and no bus daemon is started that outlives the tag. One row a state:
#   hung-session   the session bus stopped before the start, continued later
#                  (read by a screen reader from then on, without a restart)
#   stopped-later  both buses stopped while the tag runs, continued later
#   hung-a11y      the accessibility bus stopped before the start, continued later
#   hung-launcher  the accessibility service (org.a11y.Bus) stopped before the start
#   no-address     no address set, no bus at $XDG_RUNTIME_DIR/bus
#   user-bus       no address set, the user's bus at $XDG_RUNTIME_DIR/bus
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/lib/atspi.sh
source "$(dirname "$0")/lib/atspi.sh"
# shellcheck source=tests/e2e/lib/buses.sh
source "$(dirname "$0")/lib/buses.sh"
/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null || skip "python3-dbus or python3-gi is missing"

trap 'status=$?; end_buses; (exit $status); cleanup' EXIT

readonly SPLASH="$(((SCREEN_W - 157) / 2)) $(((SCREEN_H - 80) / 2)) 157 80"
readonly ALERT="ZemLok, bottom right: alert"

# launch [VAR=VALUE...]: zemlok 04 --notify in an empty $WORK, with the
# environment changed so; sets TAG_PID, LOG and LAUNCHED (ms).
launch() {
    rm -f "$WORK"/*
    LOG=$SCRATCH/zemlok.$((++rows)).log
    LAUNCHED=$(now_ms)
    (cd "$WORK" && exec env "$@" "$ZEMLOK" 04 --notify) >"$LOG" 2>&1 &
    TAG_PID=$!
    STARTED+=("$TAG_PID")
}

# shows_in_time ROW: the splash within 3 s of the start, silver at the first
# poll (the calmest state, never blind), then a marker's level.
shows_in_time() {
    wait_for 3 "$1: the splash" has_geometry "$TAG_PID" "$SPLASH"
    local splash=$(($(now_ms) - LAUNCHED))
    wait_for 5 "$1: silver in an empty directory" corner_is "$TAG_PID" "$SILVER"
    local silver=$(($(now_ms) - LAUNCHED))
    touch "$WORK/a.Red"
    wait_for 4 "$1: a marker's level" corner_is "$TAG_PID" "$RED"
    note "$1: splash after $splash ms, silver after $silver ms, then red"
}

# said_once ROW TEXT: the log has exactly one line with TEXT.
said_once() {
    local n
    n=$(grep -cF -- "$2" "$LOG" || true)
    ((n == 1)) || problems+=("$1: \"$2\" said $n times: $(cat "$LOG")")
}

# told ROW: the service heard of the rise to alert.
told() { grep -qF -- "$ALERT" "$RECORD"; }

# named_like PATTERN: what a screen reader reads of the tag matches PATTERN.
named_like() {
    # shellcheck disable=SC2053  # a pattern
    [[ $(tag_name "$TAG_PID") == $1 ]]
}

end_tag() {
    kill "$TAG_PID" 2>/dev/null || true
    wait "$TAG_PID" 2>/dev/null || true
}

row_hung_session() {
    local session
    if atspi_usable; then
        atspi_start ""
        notifications_up
        wait_for 5 "hung-session: the accessibility bus" has_a11y_bus
        session=${ATSPI_PIDS[0]}
    else
        bus_up
        session=$BUS_PID
    fi
    stop_bus "$session"
    launch
    shows_in_time hung-session
    said_once hung-session "the session bus at $DBUS_SESSION_BUS_ADDRESS does not answer"
    continue_bus "$session"
    local answered
    answered=$(now_ms)
    check_within 5 "hung-session: the rise is not told once the bus answers" told
    if ! atspi_usable; then
        note "hung-session: what a screen reader reads is not checked, at-spi2-core or python3-pyatspi is missing"
    elif within 5 named_like "$ALERT*"; then
        note "hung-session: read $(($(now_ms) - answered)) ms after the bus answered"
    else
        problems+=("hung-session: not read once the buses answer: $(tag_name "$TAG_PID")")
    fi
    said_once hung-session "does not answer"
    end_tag
    end_buses
}

row_stopped_later() {
    atspi_start ""
    notifications_up
    launch
    wait_for 10 "stopped-later: the tag is read" named_like "*no markers"
    local a11y
    a11y=$(a11y_bus_pid) || fail "stopped-later: no accessibility bus"
    stop_bus "${ATSPI_PIDS[0]}"
    stop_bus "$a11y"
    touch "$WORK/a.Red"
    wait_for 4 "stopped-later: the level while the buses are stopped" corner_is "$TAG_PID" "$RED"
    continue_bus "$a11y"
    continue_bus "${ATSPI_PIDS[0]}"
    check_within 5 "stopped-later: the rise is not told once the bus answers" told
    check_within 5 "stopped-later: the name does not follow once the bus answers" named_like "$ALERT*"
    ! grep -q 'does not answer' "$LOG" || problems+=("stopped-later: said to be silent at the start: $(cat "$LOG")")
    note "stopped-later: the level shown while the buses were stopped, told and read once they answered"
    end_tag
    end_buses
}

row_hung_a11y() {
    atspi_start ""
    local a11y
    wait_for 5 "hung-a11y: the accessibility bus" has_a11y_bus
    a11y=$(a11y_bus_pid)
    stop_bus "$a11y"
    launch
    shows_in_time hung-a11y
    said_once hung-a11y "the accessibility bus at"
    continue_bus "$a11y"
    check_within 5 "hung-a11y: not read once the bus answers: $(tag_name "$TAG_PID")" named_like "$ALERT*"
    end_tag
    end_buses
}

row_hung_launcher() {
    atspi_start ""
    wait_for 5 "hung-launcher: the accessibility bus" has_a11y_bus
    stop_bus "${ATSPI_PIDS[1]}"
    # As on a desktop: the toolkit asks the service whether a screen reader runs.
    launch -u QT_LINUX_ACCESSIBILITY_ALWAYS_ON
    shows_in_time hung-launcher
    said_once hung-launcher "the accessibility service org.a11y.Bus does not answer"
    end_tag
    end_buses
}

row_no_address() {
    local runtime=$SCRATCH/runtime-empty
    mkdir -m 700 "$runtime"
    launch -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$runtime"
    shows_in_time no-address
    within 3 grep -q 'no desktop notification service' "$LOG" ||
        problems+=("no-address: --notify does not say there is no bus: $(cat "$LOG")")
    end_tag
    local left
    left=$(daemons_of_display)
    [[ -z $left ]] || problems+=("no-address: bus daemons left behind: $(ps -o pid,args -p "${left//$'\n'/,}")")
    ! grep -q 'does not answer' "$LOG" || problems+=("no-address: a missing bus said to be silent: $(cat "$LOG")")
}

row_user_bus() {
    local runtime=$SCRATCH/runtime
    mkdir -m 700 "$runtime"
    bus_up --address="unix:path=$runtime/bus"
    launch -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$runtime"
    shows_in_time user-bus
    check_within 5 "user-bus: the rise is not told on the user's bus" told
    end_tag
    end_buses
}

atspi_usable() { [[ -x /usr/libexec/at-spi-bus-launcher ]] && /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; }

rows=0
for row in hung_session stopped_later hung_a11y hung_launcher no_address user_bus; do
    case $row in
        stopped_later | hung_a11y | hung_launcher)
            atspi_usable || { note "$row: skipped, at-spi2-core or python3-pyatspi is missing" && continue; }
            ;;
    esac
    "row_$row"
done

problems_fail
note "the tag shows whatever the buses do"
