#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# flush_under_wayland.sh in a headless GNOME Wayland session (mutter, which
# starts XWayland) whose 1920x1080 virtual monitor is set to SCALE (1, 1.25,
# 1.5, 2; fractional ones through mutter's scale-monitor-framebuffer).
# Prints SKIP and exits 77 when mutter cannot run its session here.
#   flush_under_mutter.sh /path/to/zemlok SCALE
set -euo pipefail
readonly SKIP=77
scale=${2:?usage: $0 /path/to/zemlok SCALE}

if [[ -z ${ZEMLOK_IN_MUTTER:-} ]]; then
    for tool in mutter dbus-run-session Xwayland gdbus; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit $SKIP; }
    done
    session=$(mktemp -d)
    chmod 700 "$session"
    trap 'rm -rf "$session"' EXIT
    # Fractional scales are an experimental feature of mutter's, read from its
    # settings: a key file of the session's own.
    mkdir -p "$session/config/glib-2.0/settings"
    printf '[org/gnome/mutter]\nexperimental-features=['"'"'scale-monitor-framebuffer'"'"']\n' \
        >"$session/config/glib-2.0/settings/keyfile"
    status=0
    GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME=$session/config XDG_RUNTIME_DIR=$session \
        ZEMLOK_IN_MUTTER=$session/verdict timeout 120 \
        dbus-run-session -- mutter --wayland --headless --virtual-monitor 1920x1080 -- "$0" "$@" \
        >"$session/mutter.log" 2>&1 || status=$?
    if [[ ! -s $session/verdict ]]; then
        echo "SKIP: the headless mutter session did not run the test (status $status); mutter said:"
        grep -v '^$' "$session/mutter.log" | tail -n 15
        exit $SKIP
    fi
    grep -v -e '^libmutter-Message' -e 'WARNING' -e 'warning' -e '^ALSA' -e '^$' -e 'glamor' -e 'fd limit' \
        -e 'failed to read Wayland events' "$session/mutter.log" || true
    exit "$(cat "$session/verdict")"
fi

verdict=$ZEMLOK_IN_MUTTER
echo 1 >"$verdict"
trap 'echo "$?" >"$verdict"' EXIT
for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done
# The monitor at SCALE, for this session only (method 1: temporary).
call() {
    gdbus call --session --dest org.gnome.Mutter.DisplayConfig --object-path /org/gnome/Mutter/DisplayConfig \
        --method "org.gnome.Mutter.DisplayConfig.$1" "${@:2}"
}
state=$(call GetCurrentState)
serial=$(sed -n 's/^(uint32 \([0-9]*\),.*/\1/p' <<<"$state")
connector=$(grep -o "(('[^']*'" <<<"$state" | head -n1 | tr -d "('")
mode=$(grep -o "\[('1920x1080@[0-9.]*'" <<<"$state" | head -n1 | tr -d "[('")
if [[ $scale != 1 ]]; then
    call ApplyMonitorsConfig "$serial" 1 "[(0, 0, $scale, 0, true, [('$connector', '$mode', @a{sv} {})])]" \
        '@a{sv} {}' >/dev/null || { echo "FAIL: mutter takes no scale $scale for $connector $mode" >&2; exit 1; }
    want=$(awk -v s="$scale" 'BEGIN { printf "%d", 1920 / s }')
    for _ in $(seq 50); do
        [[ $(xwininfo -root | awk '/^ *Width:/ {print $2}') == "$want" ]] && break
        sleep 0.1
    done
fi
ZEMLOK_WM=mutter ZEMLOK_SCALE=$scale "$(dirname "$0")/flush_under_wayland.sh" "$1"
