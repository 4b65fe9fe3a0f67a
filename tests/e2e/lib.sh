# SPDX-License-Identifier: MIT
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
STARTED=() USERS=() GROUPS_MADE=() MOUNTS=()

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

# On failure the program's own output is shown beside our verdict. Whatever
# still works in $SCRATCH (companions, their children) is ended too, and the
# test accounts made for the test are removed. A sanitizer report in any log
# fails the test even when the behaviour looked right.
cleanup() {
    local status=$? pid log
    for pid in "${STARTED[@]}" $(instances | cut -d' ' -f1) $(pids_under "$SCRATCH"); do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    # Companions are not our children: give them a moment to go (an account
    # cannot be removed while a process of it runs).
    for _ in $(seq 50); do
        [[ -z $(pids_under "$SCRATCH") ]] && break
        sleep 0.1
    done
    if ((status == 0)) && grep -lE '^(SUMMARY: (Address|Leak|UndefinedBehavior)Sanitizer|.*: runtime error: )' "$SCRATCH"/*.log 2>/dev/null; then
        echo "FAIL: a sanitizer report in the logs above" >&2
        status=1
    fi
    for mnt in "${MOUNTS[@]}"; do umount -l "$mnt" 2>/dev/null || true; done
    for user in "${USERS[@]}"; do userdel "$user" 2>/dev/null || userdel -f "$user" 2>/dev/null || true; done
    for group in "${GROUPS_MADE[@]}"; do groupdel "$group" 2>/dev/null || true; done
    if ((status != 0)); then
        for log in "$SCRATCH"/*.log; do
            [[ -s $log ]] && { echo "---- ${log##*/}" >&2; cat "$log" >&2; }
        done
    fi
    chmod -R u+rwx "$SCRATCH" 2>/dev/null || true
    rm -rf "$SCRATCH"
    exit "$status"
}
trap cleanup EXIT

# Waits are stretched by ZEMLOK_TIME_SCALE (a whole number; the sanitizer
# build sets it), since such a build starts and paints several times slower.
# Only the waits: how long something must keep holding stays as written.
TIME_SCALE=${ZEMLOK_TIME_SCALE:-1}

# wait_for SECONDS WHAT COMMAND...: polls COMMAND every 100 ms until it
# succeeds; fails the test with WHAT when SECONDS (times the scale) pass first.
wait_for() {
    local timeout=$1 what=$2
    shift 2
    within "$timeout" "$@" || fail "not within $((timeout * TIME_SCALE))s: $what"
}

# within SECONDS COMMAND...: polls COMMAND every 100 ms until it succeeds;
# fails (without ending the test) when SECONDS (times the scale) pass first.
within() {
    local deadline=$(($(now_ms) + $1 * TIME_SCALE * 1000))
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

# ---------------------------------------------------------------- faults
# Helpers for the tests that break the directory, the companions or the
# accounts around a running instance.

# skip WHY: the test cannot run here; CTest reports it as skipped (77), not passed.
skip() {
    echo "SKIP: $*"
    exit 77
}

# pids_under DIR: every process (any program) working in DIR or below it.
pids_under() {
    local cwd
    while read -r cwd; do
        cwd=${cwd#/proc/}
        echo "${cwd%/cwd}"
    done < <(find /proc -mindepth 2 -maxdepth 2 -name cwd \( -lname "$1" -o -lname "$1/*" \) 2>/dev/null)
}

# dir_id PATH -> "device:inode" of the directory, links followed.
dir_id() { stat -L -c %d:%i "$1"; }

# zemloks_at ID: "pid args..." of each live zemlok process whose working
# directory is the directory ID (dir_id), however it is reached now: renamed,
# removed, or deeper than a path can name.
zemloks_at() {
    local exe pid args
    while read -r exe; do
        pid=${exe#/proc/}
        pid=${pid%/exe}
        [[ $(stat -L -c %d:%i "/proc/$pid/cwd" 2>/dev/null) == "$1" ]] || continue
        alive "$pid" || continue
        mapfile -d '' args 2>/dev/null <"/proc/$pid/cmdline" || continue
        ((${#args[@]})) && echo "$pid ${args[*]}"
    done < <(find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$ZEMLOK" 2>/dev/null)
    return 0
}

# only_one ID ARG: exactly one zemlok works in directory ID, and its last argument is ARG.
only_one() {
    local lines
    mapfile -t lines < <(zemloks_at "$1")
    ((${#lines[@]} == 1)) && [[ ${lines[0]} == *" $2" ]]
}

none_at() { [[ -z $(zemloks_at "$1") ]]; }

# zombies: "pid ppid" of every zombie whose parent is a zemlok process (an
# unreaped intermediate or companion). Orphans of PID 1 are the system's.
zombies() {
    local pids
    pids=$(find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$ZEMLOK" 2>/dev/null | cut -d/ -f3 | paste -sd,)
    [[ -n $pids ]] || return 0
    { ps -o pid=,ppid=,stat= --ppid "$pids" || true; } | awk '$3 ~ /^Z/ { print $1, $2 }'
}

# A child is a zombie for the moment between its end and its reaping, and
# instances of other tests hand over all the time: only a zombie still there
# a second later is one left behind.
no_zombies() {
    local z
    z=$(zombies)
    [[ -n $z ]] || return 0
    sleep 1
    z=$(comm -12 <(sort <<<"$z") <(zombies | sort))
    [[ -z $z ]] || fail "zombies left by zemlok (pid ppid): $z"
}

# recorder PATH RUNS [then...]: a companion script that appends "uid args" to
# RUNS (a file outside the watched directory), then runs `then` (default: exits).
recorder() {
    local path=$1 runs=$2
    shift 2
    printf '#!/bin/sh\necho "$(id -u) $*" >>%q\n%s\n' "$runs" "${*:-exit 0}" >"$path"
    chmod 755 "$path"
}

# runs_of RUNS: the recorded runs, one line each ("" when none).
runs_of() { cat "$1" 2>/dev/null || true; }

# private_copy: zemlok copied to a place every account can run it from (the
# build tree may sit under a private home); ZEMLOK names the copy afterwards.
private_copy() {
    chmod 755 "$SCRATCH"
    mkdir -p "$SCRATCH/bin"
    install -m 755 "$ZEMLOK" "$SCRATCH/bin/zemlok"
    ZEMLOK=$SCRATCH/bin/zemlok
    # A sanitizer that cannot read its suppressions file ends the process.
    if [[ ${LSAN_OPTIONS:-} =~ suppressions=([^:]*) ]]; then
        install -m 644 "${BASH_REMATCH[1]}" "$SCRATCH/bin/lsan.supp"
        export LSAN_OPTIONS=${LSAN_OPTIONS/suppressions=${BASH_REMATCH[1]}/suppressions=$SCRATCH/bin/lsan.supp}
    fi
}

# test_user VAR NAME [GROUP]: makes a throwaway account (removed at exit), in
# GROUP when given (made when missing), and stores its real name in VAR.
# Skips the test when accounts cannot be made here.
test_user() {
    ((EUID == 0)) || skip "not root: cannot make test accounts"
    command -v useradd >/dev/null && command -v setpriv >/dev/null || skip "useradd or setpriv missing"
    local name=zl$$$2 extra=()
    if [[ -n ${3:-} ]]; then
        if ! getent group "$3" >/dev/null; then
            groupadd "$3" || skip "groupadd $3 failed"
            GROUPS_MADE+=("$3")
        fi
        extra=(-G "$3")
    fi
    useradd --system --no-create-home --shell /usr/sbin/nologin --user-group "${extra[@]}" "$name" >&2 ||
        skip "useradd $name failed"
    USERS+=("$name")
    GROUPS_MADE+=("$name")
    printf -v "$1" %s "$name"
}

# dropped NAME: sets DROPPED to the command prefix that runs a command with
# NAME's ids and groups only, a home and runtime directory of its own, on our display.
dropped() {
    local home=$SCRATCH/home-$1
    [[ -d $home ]] || { mkdir -m 700 "$home" && chown "$1:" "$home"; }
    DROPPED=(setpriv --reuid="$(id -u "$1")" --regid="$(id -g "$1")" --init-groups
        env HOME="$home" XDG_RUNTIME_DIR="$home")
}

# as_user NAME COMMAND...: COMMAND as NAME (see dropped).
as_user() {
    dropped "$1"
    shift
    "${DROPPED[@]}" "$@"
}

# start_as NAME DIR ARG: starts zemlok ARG as NAME ("" for ourselves) in DIR; sets TAG_PID.
start_as() {
    local log=$SCRATCH/zemlok-$3-$RANDOM.log
    if [[ -n $1 ]]; then
        dropped "$1"
        (cd "$2" && exec "${DROPPED[@]}" "$ZEMLOK" "$3") >>"$log" 2>&1 &
    else
        (cd "$2" && exec "$ZEMLOK" "$3") >>"$log" 2>&1 &
    fi
    TAG_PID=$!
    STARTED+=("$TAG_PID")
    LOG_OF[$TAG_PID]=$log
}
declare -A LOG_OF=()

# settles ID ARG [SECONDS]: within SECONDS (default 10) exactly one zemlok
# works in directory ID, started with ARG, and that same process stays alone
# past its first watcher tick (3.5 s), so no close signal of its own was left.
settles() {
    local id=$1 arg=$2 pid end
    end=$(($(now_ms) + ${3:-10} * TIME_SCALE * 1000))
    until only_one "$id" "$arg"; do
        (($(now_ms) < end)) || return 1
        sleep 0.1
    done
    pid=$(zemloks_at "$id" | cut -d' ' -f1)
    end=$(($(now_ms) + 3500))
    while (($(now_ms) < end)); do
        only_one "$id" "$arg" && [[ $(zemloks_at "$id") == "$pid "* ]] || return 1
        sleep 0.2
    done
}

# only_pid ID PID: PID is the one zemlok working in directory ID.
only_pid() {
    local lines
    mapfile -t lines < <(zemloks_at "$1")
    ((${#lines[@]} == 1)) && [[ ${lines[0]} == "$2 "* ]]
}

# no_strays: every process still working in $SCRATCH is a zemlok instance;
# nothing a companion or a hand-over started was left behind.
no_strays() {
    local p exe bad=()
    for p in $(pids_under "$SCRATCH"); do
        exe=$(readlink "/proc/$p/exe" 2>/dev/null) || continue
        [[ $exe == "$ZEMLOK" ]] || bad+=("$p $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)")
    done
    ((${#bad[@]} == 0)) || fail "stray processes: ${bad[*]}"
}

# ended_within SECONDS PID...: watches the PIDs for SECONDS (whole) and
# echoes each one that ends meanwhile; a check that they all stay, naming
# every one that did not.
ended_within() {
    local end=$(($(now_ms) + $1 * 1000)) p
    shift
    local -A gone=()
    while (($(now_ms) < end)); do
        for p in "$@"; do
            [[ -z ${gone[$p]:-} ]] && ! alive "$p" && gone[$p]=1 && echo "$p"
        done
        sleep 0.1
    done
    return 0
}

# unlisted WID: the window manager lists no such window (taskbars, pagers and
# window switchers show what it lists).
unlisted() { ! xprop -root _NET_CLIENT_LIST | grep -qi "$(printf '0x%x' "$1")\b"; }
