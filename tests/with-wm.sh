#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command under a real window manager or compositor, each as it starts
# out of the box (its stock panel or bar included):
#   with-wm.sh WM command [args...]
# WM is one of openbox, metacity, mutter, i3, awesome, awesome-tile (awesome
# with the tile layout on every tag), xfce (xfwm4 compositing, with
# xfce4-panel's default top panel), kwin (kwin_x11), sway. All but sway run on
# the X display of with-xvfb.sh, with four workspaces where the manager lets
# them be set; sway runs headless with XWayland, as a throwaway account made
# here (it refuses root), and the command gets its X display, WAYLAND_DISPLAY,
# SWAYSOCK and ZEMLOK_WM_USER. The command always gets ZEMLOK_WM=WM and a
# session bus of its own. Exits 77 (skipped) only where sway cannot run.
set -euo pipefail
wm=$1
shift
readonly SKIP=77

# The manager's settings and caches stay out of the caller's home.
home=$(mktemp -d)
chmod 755 "$home"
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache XDG_DATA_HOME=$home/.local/share
mkdir -p "$XDG_CONFIG_HOME"
started=() account=
finish() {
    local status=$? pid
    for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
    if [[ -n $account ]]; then
        # What the compositor started (XWayland, its bar) ends with it; anything
        # of the account's still there goes before the account does.
        for _ in $(seq 50); do
            pids=$(ps -o pid= -u "$account" 2>/dev/null || true)
            [[ -z $pids ]] && break
            # shellcheck disable=SC2086
            kill $pids 2>/dev/null || true
            sleep 0.1
        done
        userdel "$account" 2>/dev/null || true
        groupdel "$account" 2>/dev/null || true
    fi
    rm -rf "$home"
    exit "$status"
}
trap finish EXIT
die() { echo "with-wm: $*" >&2; [[ -s $home/wm.log ]] && tail -n 20 "$home/wm.log" >&2; exit 1; }

# A session bus of our own: desktops start their settings daemons on it, and
# nothing leaks onto the caller's.
read -r -d '' bus_address bus_pid < <(dbus-daemon --session --fork --print-address=1 --print-pid=1; printf '\0') ||
    [[ -n ${bus_pid:-} ]] || die "dbus-daemon did not start"
started+=("$bus_pid")
export DBUS_SESSION_BUS_ADDRESS=$bus_address NO_AT_BRIDGE=1

# until SECONDS WHAT COMMAND...: waits for COMMAND while the manager runs.
until_up() {
    local seconds=$1 what=$2
    shift 2
    for _ in $(seq $((seconds * 10))); do
        "$@" >/dev/null 2>&1 && return 0
        kill -0 "${started[-1]}" 2>/dev/null || die "$wm ended at start"
        sleep 0.1
    done
    die "$wm: not within $seconds s: $what"
}

start() {
    "$@" >>"$home/wm.log" 2>&1 &
    started+=($!)
}

four_workspaces() {
    for _ in $(seq 100); do
        (($(wmctrl -d | wc -l) == 4)) && return 0
        wmctrl -n 4
        sleep 0.1
    done
    die "$wm keeps $(wmctrl -d | wc -l) workspaces, not 4"
}

if [[ $wm != sway ]]; then
    [[ -n ${DISPLAY:-} ]] || die "DISPLAY is not set"
fi
case $wm in
    openbox | metacity)
        start "$wm"
        until_up 10 "takes the screen" wmctrl -m
        four_workspaces
        ;;
    mutter)
        start mutter --x11 --replace --sm-disable
        until_up 20 "takes the screen" wmctrl -m
        four_workspaces
        ;;
    i3)
        # The stock configuration with its bar, without what it starts besides
        # (the first-run wizard, whose window would take the focus, and applets).
        grep -v -e '^exec' -e 'i3-config-wizard' /etc/i3/config >"$home/i3.config"
        start i3 -c "$home/i3.config"
        until_up 10 "takes the screen" wmctrl -m
        until_up 10 "its bar shows" xdotool search --class i3bar
        ;;
    awesome | awesome-tile)
        start awesome
        until_up 10 "takes the screen" wmctrl -m
        until_up 10 "answers awesome-client" awesome-client 'return 1'
        if [[ $wm == awesome-tile ]]; then
            awesome-client 'for s in screen do for _, t in ipairs(s.tags) do t.layout = require("awful").layout.suit.tile end end'
        fi
        ;;
    xfce)
        mkdir -p "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
        cp /etc/xdg/xfce4/panel/default.xml "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml"
        start xfwm4 --compositor=on
        until_up 10 "takes the screen" wmctrl -m
        start xfce4-panel
        panel_up() { xprop -root _NET_WORKAREA | grep -q '= 0, [1-9]'; }
        until_up 20 "its panel reserves the top" panel_up
        four_workspaces
        ;;
    kwin)
        start kwin_x11
        until_up 30 "takes the screen" wmctrl -m
        four_workspaces
        ;;
    sway)
        ((EUID == 0)) || { echo "SKIP: not root: cannot make the account sway runs as"; exit $SKIP; }
        account=zlwm$$
        useradd --system --no-create-home --shell /usr/sbin/nologin --user-group "$account" >&2 ||
            { account=; echo "SKIP: useradd failed"; exit $SKIP; }
        runtime=$home/run
        mkdir -m 700 "$runtime"
        chown "$account:" "$runtime" "$home"
        # ZEMLOK_SWAY_SCALE: the output's scale (1.25, 1.5, 2); XWayland then
        # runs at the logical size. ZEMLOK_SWAY_NO_BAR: no bar.
        # ZEMLOK_SWAY_SECOND: a second output, HEADLESS-2, set up by the
        # rest of its output line ("resolution 1280x1024 position 1366,0").
        cat >"$home/sway.config" <<EOF
output HEADLESS-1 resolution 1366x768${ZEMLOK_SWAY_SCALE:+ scale $ZEMLOK_SWAY_SCALE}
${ZEMLOK_SWAY_SECOND:+output HEADLESS-2 $ZEMLOK_SWAY_SECOND}
xwayland enable
${ZEMLOK_SWAY_NO_BAR:+#}bar {
${ZEMLOK_SWAY_NO_BAR:+#}    position top
${ZEMLOK_SWAY_NO_BAR:+#}}
EOF
        outputs=1
        [[ -n ${ZEMLOK_SWAY_SECOND:-} ]] && outputs=2
        setpriv --reuid="$account" --regid="$account" --init-groups env -i PATH="$PATH" HOME="$home" \
            XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless WLR_HEADLESS_OUTPUTS="$outputs" \
            WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
            sway -c "$home/sway.config" >>"$home/wm.log" 2>&1 &
        started+=($!)
        sock() { compgen -G "$runtime/sway-ipc.*.sock"; }
        until_up 20 "opens its socket" sock
        export XDG_RUNTIME_DIR=$runtime SWAYSOCK WAYLAND_DISPLAY=wayland-1 ZEMLOK_WM_USER=$account
        SWAYSOCK=$(sock)
        swaymsg -q exec "echo \$DISPLAY >$runtime/display"
        until_up 10 "names its X display" test -s "$runtime/display"
        DISPLAY=$(cat "$runtime/display")
        export DISPLAY
        # XWayland lets in only its own account: the test runs as root.
        swaymsg -q exec "xhost +si:localuser:root"
        until_up 20 "answers on X display $DISPLAY" xdpyinfo
        ;;
    *)
        die "unknown window manager $wm"
        ;;
esac
export ZEMLOK_WM=$wm
"$@"
