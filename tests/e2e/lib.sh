# shellcheck shell=bash disable=SC2034  # the constants are for the scripts that source this
# Helpers shared by the end-to-end scripts; sourced, never run.
#
# Every script is started as `script.sh /path/to/zemlok` on a private X screen
# of 1366 x 768 (tests/with-xvfb.sh has exported DISPLAY). Sourcing this file
# makes a fresh marker directory $WORK, and an EXIT trap ends every zemlok
# process working in it and removes it, whatever way the script ends.

ZEMLOK=$(readlink -f "${1:?usage: $0 /path/to/zemlok}")
[[ -x $ZEMLOK ]] || { echo "FAIL: no executable at $1" >&2; exit 1; }
[[ -n ${DISPLAY:-} ]] || { echo "FAIL: DISPLAY is not set; run through with-xvfb.sh" >&2; exit 1; }

readonly SCREEN_W=1366 SCREEN_H=768
readonly TITLE='Zem-Lok(s)'
readonly SILVER=C0C0C0 RED=FF0000 MAGENTA=FF00FF NAVY=000080

# Logs and screenshots sit beside $WORK, never in it: the program scans $WORK.
SCRATCH=$(readlink -f "$(mktemp -d "${TMPDIR:-/tmp}/zemlok-e2e.XXXXXX")")
WORK=$SCRATCH/work
mkdir "$WORK"
STARTED=()

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

note() { echo "-- $*"; }

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Pids and command lines ("pid argv0 args...") of the zemlok processes, started
# directly or through a link, whose working directory is $WORK. Zombies have no
# working directory left, so only live instances are listed.
instances() {
    local cwd proc args
    # find reads the links itself: a bash loop over /proc takes a second or more.
    while read -r cwd; do
        proc=${cwd%/cwd}
        [[ $(readlink "$proc/exe" 2>/dev/null) == "$ZEMLOK" ]] || continue
        mapfile -d '' args 2>/dev/null <"$proc/cmdline" || continue
        ((${#args[@]})) && echo "${proc#/proc/} ${args[*]}"
    done < <(find /proc -mindepth 2 -maxdepth 2 -name cwd -lname "$WORK" 2>/dev/null)
    return 0
}

# On failure the program's own output is shown beside our verdict.
cleanup() {
    local status=$? pid log
    for pid in "${STARTED[@]}" $(instances | cut -d' ' -f1); do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    if ((status != 0)); then
        for log in "$SCRATCH"/*.log; do
            [[ -s $log ]] && { echo "---- ${log##*/}" >&2; cat "$log" >&2; }
        done
    fi
    rm -rf "$SCRATCH"
}
trap cleanup EXIT

# wait_for SECONDS WHAT COMMAND...: polls COMMAND every 100 ms until it
# succeeds; fails the test with WHAT when SECONDS pass first.
wait_for() {
    local timeout=$1 what=$2
    shift 2
    within "$timeout" "$@" || fail "not within ${timeout}s: $what"
}

# within SECONDS COMMAND...: polls COMMAND every 100 ms until it succeeds;
# fails (without ending the test) when SECONDS pass first.
within() {
    local deadline=$(($(now_ms) + $1 * 1000))
    shift
    until "$@"; do
        (($(now_ms) < deadline)) || return 1
        sleep 0.1
    done
}

# holds SECONDS WHAT COMMAND...: COMMAND must keep succeeding, checked every
# 100 ms, for SECONDS (fractions allowed).
holds() {
    local duration=$1 what=$2
    shift 2
    local end_ms
    end_ms=$(($(now_ms) + $(awk -v s="$duration" 'BEGIN { printf "%d", s * 1000 }')))
    while (($(now_ms) < end_ms)); do
        "$@" || fail "stopped holding: $what"
        sleep 0.1
    done
}

# The tables here are written for this size.
[[ $(xdotool getdisplaygeometry) == "$SCREEN_W $SCREEN_H" ]] ||
    fail "the screen is $(xdotool getdisplaygeometry), not $SCREEN_W $SCREEN_H"

# start_tag ARG: starts zemlok with ARG in $WORK; sets TAG_PID.
start_tag() {
    (cd "$WORK" && exec "$ZEMLOK" "$1") >>"$SCRATCH/zemlok-$1.log" 2>&1 &
    TAG_PID=$!
    STARTED+=("$TAG_PID")
}

# Whether the process runs (a zombie counts as ended).
alive() {
    local _pid _comm state
    read -r _pid _comm state _ 2>/dev/null <"/proc/$1/stat" || return 1
    [[ $state != Z ]]
}

ended() { ! alive "$1"; }

# expect_clean_exit PID: the ended child PID exited with status 0, not by a crash.
expect_clean_exit() {
    local status=0
    wait "$1" || status=$?
    ((status == 0)) || fail "zemlok (pid $1) exited with status $status"
}

# The id of the tag window of process PID, mapped or not; fails while there is none.
tag_window() {
    xdotool search --all --pid "$1" --name '^Zem-Lok\(s\)$' 2>/dev/null | head -n1 | grep .
}

is_mapped() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }

is_unmapped() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsUnMapped'; }

# window_geometry WID -> "X Y W H" on the screen.
window_geometry() {
    xwininfo -id "$1" | awk '
        /Absolute upper-left X:/ { x = $4 }
        /Absolute upper-left Y:/ { y = $4 }
        /^ *Width:/ { w = $2 }
        /^ *Height:/ { h = $2 }
        END { print x, y, w, h }'
}

# has_geometry PID "X Y W H": the tag window of PID is mapped with exactly that geometry.
has_geometry() {
    local wid
    wid=$(tag_window "$1") && is_mapped "$wid" && [[ $(window_geometry "$wid") == "$2" ]]
}

# The tag's geometry at zoom divisor DIV for corner ARG ("01".."04").
tag_geometry() {
    local arg=$1 div=$2 s w
    s=$((SCREEN_W / div))
    w=$((3 * s / 2))
    case $arg in
        01) echo "0 0 $w $s" ;;
        02) echo "$((SCREEN_W - w)) 0 $w $s" ;;
        03) echo "0 $((SCREEN_H - s)) $w $s" ;;
        04) echo "$((SCREEN_W - w)) $((SCREEN_H - s)) $w $s" ;;
    esac
}

# fill_point ARG W H -> "x y" in the tag: the point the status colour is flooded from.
fill_point() {
    local x=$(($2 / 6)) y=$(($3 / 6))
    case $1 in
        02) x=$(($2 - x)) ;;
        03) y=$((2 * y)) ;;
        04) x=$(($2 - x)) y=$((2 * y)) ;;
    esac
    echo "$x $y"
}

# navy_point ARG W H -> "x y" in the tag: inside the navy triangle, clear of the
# diagonal and of the legend near that triangle's right-angle corner.
navy_point() {
    case $1 in
        01) echo "$(($2 * 6 / 10)) $(($3 * 6 / 10))" ;;
        02) echo "$(($2 * 4 / 10)) $(($3 * 6 / 10))" ;;
        03) echo "$(($2 * 6 / 10)) $(($3 * 4 / 10))" ;;
        04) echo "$(($2 * 4 / 10)) $(($3 * 4 / 10))" ;;
    esac
}

# screenshot: grabs the whole screen into $SHOT for the pixel reads that follow.
screenshot() {
    SHOT=$SCRATCH/screen.png
    import -window root "$SHOT"
}

# pixel_at X Y -> "RRGGBB" of the last screenshot.
pixel_at() {
    convert "$SHOT" -depth 8 -format "%[hex:p{$1,$2}]" info:
}

# tag_pixel PID POINT_FN -> "RRGGBB" at the point POINT_FN gives for the tag of
# PID, on a fresh screenshot. Echoes nothing and fails when the tag is not mapped.
tag_pixel() {
    local pid=$1 point_fn=$2 wid x y w h px py
    wid=$(tag_window "$pid") && is_mapped "$wid" || return 1
    read -r x y w h < <(window_geometry "$wid")
    read -r px py < <("$point_fn" "$(tag_arg "$pid")" "$w" "$h")
    screenshot
    pixel_at $((x + px)) $((y + py))
}

# The first argument zemlok was started with.
tag_arg() {
    local args
    mapfile -d '' args <"/proc/$1/cmdline"
    echo "${args[1]:-}"
}

# corner_is PID COLOUR: the tag of PID is mapped and its corner shows COLOUR.
corner_is() { [[ $(tag_pixel "$1" fill_point) == "$2" ]]; }

is_tooltip() { xprop -id "$1" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q '_NET_WM_WINDOW_TYPE_TOOLTIP'; }

# The visible popup menu of process PID: its mapped window besides the tag
# that is not a tooltip (one may open over a pointer resting on the tag).
menu_window() {
    local tag wid
    tag=$(tag_window "$1") || return 1
    for wid in $(xdotool search --all --onlyvisible --pid "$1" --classname . 2>/dev/null); do
        [[ $wid != "$tag" ]] && ! is_tooltip "$wid" && { echo "$wid"; return 0; }
    done
    return 1
}

# The visible tooltip of process PID.
tooltip_window() {
    local wid
    for wid in $(xdotool search --all --onlyvisible --pid "$1" --classname . 2>/dev/null); do
        is_tooltip "$wid" && { echo "$wid"; return 0; }
    done
    return 1
}

no_tooltip() { ! tooltip_window "$1" >/dev/null; }

no_menu() { ! menu_window "$1" >/dev/null; }

# open_menu PID: right click in the middle of the tag; waits for the menu.
open_menu() {
    local x y w h
    read -r x y w h < <(window_geometry "$(tag_window "$1")")
    xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 3
    wait_for 3 "the menu opens on a right click" menu_window "$1" >/dev/null
}

# The atoms of the window's _NET_WM_STATE, one per line.
wm_states() {
    xprop -id "$1" _NET_WM_STATE | sed -n 's/^_NET_WM_STATE(ATOM) = //p' | tr -d ' ' | tr ',' '\n'
}

# desktop_tag_hints WID: what a tag asks of a window manager, read from outside:
# out of taskbar and pager, above other windows, and on every workspace
# (sticky or on desktop 0xFFFFFFFF; managers keep one or both). Fails with the
# missing hint on stderr.
desktop_tag_hints() {
    local states state desktop
    states=$(wm_states "$1")
    for state in _NET_WM_STATE_SKIP_TASKBAR _NET_WM_STATE_SKIP_PAGER _NET_WM_STATE_ABOVE; do
        grep -qx "$state" <<<"$states" || { echo "window $1 lacks $state (has: ${states//$'\n'/ })" >&2; return 1; }
    done
    desktop=$(xprop -id "$1" _NET_WM_DESKTOP | sed -n 's/^_NET_WM_DESKTOP(CARDINAL) = //p')
    [[ $desktop == 4294967295 ]] || grep -qx _NET_WM_STATE_STICKY <<<"$states" ||
        { echo "window $1 is on desktop '$desktop' only and not sticky" >&2; return 1; }
}
