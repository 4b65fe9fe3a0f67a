# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Buses of the test's own, to start the tag on a bus that answers, hangs or
# is missing; sourced after lib.sh and lib/atspi.sh. bus_up gives a session
# bus with a stub notification service on it (lib/notifications.py),
# stop_bus and continue_bus hang a daemon and let it go, and end_buses ends
# every one (call it from the EXIT trap, before cleanup). Needs dbus-daemon,
# python3-dbus and python3-gi.

BUS_PIDS=() ATSPI_PIDS=() BUS_SEQ=0
# Stopped daemons take no signal but SIGKILL and SIGCONT.
end_buses() {
    local pid
    for pid in "${BUS_PIDS[@]}" "${ATSPI_PIDS[@]}"; do kill -CONT "$pid" 2>/dev/null || true; done
    for pid in "${BUS_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    atspi_stop
    BUS_PIDS=() ATSPI_PIDS=()
}

# bus_up [--address=ADDRESS]: a session bus of the test's own with the stub
# notification service on it; exports DBUS_SESSION_BUS_ADDRESS, sets BUS_PID
# and RECORD (what the service is told).
bus_up() {
    local out
    out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 "$@") || fail "no session bus"
    export DBUS_SESSION_BUS_ADDRESS=${out%%$'\n'*}
    BUS_PID=${out##*$'\n'}
    BUS_PIDS+=("$BUS_PID")
    notifications_up
}

# notifications_up: the stub service on the session bus, recording to RECORD.
notifications_up() {
    RECORD=$SCRATCH/notifications.$((++BUS_SEQ))
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/notifications.py" "$RECORD" &
    BUS_PIDS+=("$!")
    wait_for 5 "the stub notification service owns its name" grep -qs '^ready$' "$RECORD"
}

# a11y_bus_pid: the accessibility bus daemon, which the launcher starts.
a11y_bus_pid() { pgrep -P "${ATSPI_PIDS[1]}" -x dbus-daemon; }
has_a11y_bus() { a11y_bus_pid >/dev/null; }

stop_bus() { kill -STOP "$1"; }
continue_bus() { kill -CONT "$1"; }

# daemons_of_display: bus daemons (and their launchers) started for this
# display, which is private to the test.
daemons_of_display() {
    local pid
    for pid in $(pgrep -x 'dbus-daemon|dbus-launch'); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "DISPLAY=$DISPLAY" && echo "$pid"
    done
    true
}
