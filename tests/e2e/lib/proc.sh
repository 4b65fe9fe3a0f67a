# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Finding processes, for the end-to-end scripts; sourced by lib.sh. Every
# question is answered the same way: one `find` over /proc picks the pids by
# a link of theirs (cwd or exe), then proc_line says which of them are live
# and how they were started (zemlok_line: which are zemlok instances, where
# the pids were not picked by their exe already).

# proc_pids LINK FIND_TEST...: the pid of every process whose /proc/PID/LINK
# (cwd, exe) passes the find tests, e.g. `proc_pids cwd -lname "$WORK"`.
# find reads the links itself: a bash loop over /proc takes a second or more.
proc_pids() {
    local link=$1 path
    shift
    while read -r path; do
        path=${path#/proc/}
        echo "${path%/"$link"}"
    done < <(find /proc -mindepth 2 -maxdepth 2 -name "$link" "$@" 2>/dev/null)
}

# zemlok_line PID -> "pid argv0 args..." when PID is a live zemlok process
# (started directly or through a link); nothing otherwise.
zemlok_line() {
    [[ $(readlink "/proc/$1/exe" 2>/dev/null) == "$ZEMLOK" ]] || return 0
    proc_line "$1"
}

# proc_line PID -> "pid argv0 args..." when PID is a live process; nothing otherwise.
proc_line() {
    local args
    alive "$1" || return 0
    mapfile -d '' args 2>/dev/null <"/proc/$1/cmdline" || return 0
    ((${#args[@]} == 0)) || echo "$1 ${args[*]}"
}

# Whether the process runs (a zombie counts as ended).
alive() {
    local _pid _comm state
    read -r _pid _comm state _ 2>/dev/null <"/proc/$1/stat" || return 1
    [[ $state != Z ]]
}

ended() { ! alive "$1"; }

# The zemlok instances whose working directory is $WORK by its path, one
# zemlok_line each.
instances() {
    local pid
    for pid in $(proc_pids cwd -lname "$WORK"); do zemlok_line "$pid"; done
}

# pids_under DIR: every process (any program) working in DIR or below it.
pids_under() { proc_pids cwd \( -lname "$1" -o -lname "$1/*" \); }

# dir_id PATH -> "device:inode" of the directory, links followed.
dir_id() { stat -L -c %d:%i "$1"; }

# zemloks_at ID: a zemlok_line for each live zemlok process whose working
# directory is the directory ID (dir_id), however it is reached now: renamed,
# removed, or deeper than a path can name.
zemloks_at() {
    local pid
    for pid in $(proc_pids exe -lname "$ZEMLOK"); do
        [[ $(stat -L -c %d:%i "/proc/$pid/cwd" 2>/dev/null) == "$1" ]] && proc_line "$pid"
    done
    return 0
}

# only_one ID ARG: exactly one zemlok works in directory ID, and its last argument is ARG.
only_one() {
    local lines
    mapfile -t lines < <(zemloks_at "$1")
    ((${#lines[@]} == 1)) && [[ ${lines[0]} == *" $2" ]]
}

# only_pid ID PID: PID is the one zemlok working in directory ID.
only_pid() {
    local lines
    mapfile -t lines < <(zemloks_at "$1")
    ((${#lines[@]} == 1)) && [[ ${lines[0]} == "$2 "* ]]
}

none_at() { [[ -z $(zemloks_at "$1") ]]; }

# The first argument zemlok was started with.
tag_arg() {
    local args
    mapfile -d '' args <"/proc/$1/cmdline"
    echo "${args[1]:-}"
}

# zombies: "pid ppid" of every zombie whose parent is a zemlok process (an
# unreaped intermediate or companion). Orphans of PID 1 are the system's.
zombies() {
    local pids
    pids=$(proc_pids exe -lname "$ZEMLOK" | paste -sd,)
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
