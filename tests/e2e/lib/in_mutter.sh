# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced first (before lib.sh) by the end-to-end scripts that run in a
# headless GNOME Wayland session: mutter, which starts XWayland, runs the
# script again as its session command with WAYLAND_DISPLAY and DISPLAY set,
# and ends when it returns; this outer run then reports the inner one's exit
# status. Set MUTTER_MONITOR (WxH) before sourcing, and MUTTER_FRACTIONAL=1
# for fractional scales (an experimental feature of mutter's, read from its
# settings: a key file of the session's own). Prints SKIP and exits 77 where
# mutter cannot run its session here. Inside, $verdict names the file that
# the inner run writes its exit status to, 1 until it does.
readonly SKIP=77
if [[ -z ${ZEMLOK_IN_MUTTER:-} ]]; then
    for tool in mutter dbus-run-session Xwayland gdbus; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit $SKIP; }
    done
    session=$(mktemp -d)
    chmod 700 "$session"
    trap 'rm -rf "$session"' EXIT
    settings=()
    if [[ -n ${MUTTER_FRACTIONAL:-} ]]; then
        mkdir -p "$session/config/glib-2.0/settings"
        printf '[org/gnome/mutter]\nexperimental-features=['"'"'scale-monitor-framebuffer'"'"']\n' \
            >"$session/config/glib-2.0/settings/keyfile"
        settings=(GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME="$session/config")
    fi
    status=0
    env "${settings[@]}" XDG_RUNTIME_DIR="$session" ZEMLOK_IN_MUTTER="$session/verdict" timeout 120 \
        dbus-run-session -- mutter --wayland --headless --virtual-monitor "${MUTTER_MONITOR:?}" -- "$0" "$@" \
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

# Inside the session. XWayland may take a moment to answer.
verdict=$ZEMLOK_IN_MUTTER
echo 1 >"$verdict"
for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done
