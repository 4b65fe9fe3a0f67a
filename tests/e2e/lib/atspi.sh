# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The accessibility bus, for the end-to-end scripts that read what a screen
# reader reads of the tag (its tooltip's text, among others); sourced by a
# script after lib.sh. atspi_start gives the test a session bus and an
# accessibility bus of its own, and has every zemlok started afterwards
# publish its tree; both buses end with the test. Skips (77) where the
# Debian packages at-spi2-core and python3-pyatspi are missing.

# atspi_start [USER]: the buses, run as USER when given (a bus takes clients
# of its own account only), as is every later look at the tree.
atspi_start() {
    [[ -x /usr/libexec/at-spi-bus-launcher ]] || skip "at-spi2-core is missing"
    /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is missing"
    ATSPI_AS=()
    if [[ -n ${1:-} ]]; then
        dropped "$1"
        ATSPI_AS=("${DROPPED[@]}")
    fi
    local out
    out=$("${ATSPI_AS[@]}" dbus-daemon --session --fork --print-address=1 --print-pid=1) || fail "no session bus"
    export DBUS_SESSION_BUS_ADDRESS=${out%%$'\n'*}
    ATSPI_PIDS=("${out##*$'\n'}")
    "${ATSPI_AS[@]}" env DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
        /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
    ATSPI_PIDS+=("$!")
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    unset NO_AT_BRIDGE
}

# atspi_stop: ends the buses (the launcher takes its own bus daemon along).
atspi_stop() {
    local pid
    for pid in "${ATSPI_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
}

# accessible_tree PID: one line per accessible object of process PID,
# "role<TAB>name<TAB>description"; fails while the tree is not published.
accessible_tree() {
    "${ATSPI_AS[@]}" env DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
        /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/accessible.py" "$1"
}

# accessible_events SECONDS PID: what a screen reader hears from process PID
# for SECONDS, one event a line ("event<TAB>role<TAB>name"), after a first
# line "ready" once it listens; run in the background into a file.
accessible_events() {
    "${ATSPI_AS[@]}" env DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
        /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/accessible.py" --events "$1" "$2"
}

# tag_name PID: the tag's accessible name ("ZemLok, CORNER: LEVEL — ...").
tag_name() { accessible_tree "$1" | awk -F'\t' '$2 ~ /^ZemLok, / { print $2; exit }'; }

# tag_tooltip PID: the tag's tooltip as the accessible description of the
# tag carries it, as plain text, one line each.
tag_tooltip() {
    accessible_tree "$1" | awk -F'\t' '$2 ~ /^ZemLok, / { print $3; exit }' | sed -e 's/\\n/\n/g'
}

# tooltip_says PID TEXT: the tag's tooltip has a line beginning with TEXT.
tooltip_says() { tag_tooltip "$1" | grep -qF -- "$2"; }
