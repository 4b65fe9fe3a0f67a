#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Calm means checked. For every cause that can leave a tag blind, from every
# start state (no marker, green hidden by the menu's default, warning, alert,
# failure) and on each file system where the cause applies (tmpfs, ext4 under
# /var/tmp, FUSE), the tag shows that it cannot see within the row's time and
# goes on showing it while the cause lasts, never a calm picture (with green
# hidden, calm is no tag at all: blind must show a striped one); once the
# cause ends, the true level returns within the row's time.
#
# One tag per file system and start state (a lane) goes through the rows of
# its file system one after another; lanes run side by side, four to a
# screen, on two screens. Each row's figures, to "not seen" and back, are
# printed at the end (the slowest start state of each). Run as root, in a
# mount namespace of its own; the tags run as throwaway accounts wherever
# ownership matters.
#   calm_matrix.sh ZEMLOK [STALLFS]   (without STALLFS the stalled row is left out)
set -euo pipefail
# shellcheck source=tests/e2e/lib/own_mount_ns.sh
source "$(dirname "$0")/lib/own_mount_ns.sh"
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
STALLFS=${2:-}

# ---------------------------------------------------------------- the rows
# cause | file systems | seconds to "not seen" | seconds back to the true level
#
# The times are the test's, taken by screenshots with eight tags at once,
# and leave room for a machine loaded many times over (4 s were seen at a
# load of 34): a tag itself turns in well under a second (bench/README.md),
# bar two rows. A
# share that stops answering keeps the level last read for 3 s by design; a
# helper killed for the fifth time in a minute is replaced after 8 s.
# The helper's rows do not depend on the file system: tmpfs alone. On FUSE,
# the share's own causes; the path's causes there take the same road as on
# a disk, looked at each second since inotify does not serve a share (and a
# mount point cannot be deleted or renamed).
# The hung session bus row comes with the window's bus work: it goes here as
# "hung bus|tmpfs|…|…" with begin_hung_bus/end_hung_bus below.
rows=(
    "unreadable|tmpfs ext4|6|6"
    "deleted|tmpfs ext4|6|6"
    "renamed away|tmpfs ext4|6|6"
    "replaced by another owner|tmpfs ext4|6|6"
    "mounted over|tmpfs ext4|6|6"
    "unmounted share|bindfs|6|6"
    "helper stopped|tmpfs|6|6"
    "helper killed|tmpfs|6|12"
    "no thread|tmpfs|7|7"
)
[[ -n $STALLFS ]] && rows+=("stalled share|stallfs|9|6")

# start state | marker | what the tag shows
states=("empty||$SILVER" "green|a.Grn|hidden" "warning|a.Yel|FFFF00" "alert|a.Red|$RED" "failure|a.Flr|$MAGENTA")

# ---------------------------------------------------------------- the setting
((EUID == 0)) || skip "not root"
command -v bindfs >/dev/null && [[ -c /dev/fuse ]] || skip "bindfs or /dev/fuse missing"
private_copy
other=''  # test_user names it: the other account
test_user other other
chmod 755 "$SCRATCH"

tmpfs=$SCRATCH/tmpfs
mkdir "$tmpfs"
mount -t tmpfs -o mode=755 calm "$tmpfs"
disk=$(mktemp -d /var/tmp/zemlok-calm.XXXXXX)
chmod 755 "$disk"
note "ext4 lanes in $disk: $(stat -f -c %T "$disk") (ext4 shows as ext2/ext3)"

# Screenshots: one file per lane (SHOT_AS), as lanes take them at once; as
# PPM, which costs no compression, with eight lanes taking them.
SHOT_AS=$SCRATCH/screen.ppm
screenshot() {
    SHOT=$SHOT_AS
    import -window root "$SHOT"
}

# A second screen of the same size, for the lanes the first has no corner for.
display_file=$SCRATCH/xvfb-display
Xvfb -displayfd 3 -screen 0 "${SCREEN_W}x${SCREEN_H}x24" -dpi 96 -nolisten tcp -noreset 3>"$display_file" \
    2>"$SCRATCH/xvfb2.log" &
STARTED+=($!)
wait_for 10 "a second virtual screen" test -s "$display_file"
screens=("$DISPLAY" ":$(head -n1 "$display_file")")

lane_pids=$SCRATCH/lane-pids  # every process a lane starts (tags, daemons, fillers): ended with the test
finish() {
    local status=$? pid
    while read -r pid; do kill -CONT "$pid" 2>/dev/null || true; kill "$pid" 2>/dev/null || true; done \
        < <(cat "$lane_pids" 2>/dev/null)
    while read -r mnt; do umount -l "$mnt" 2>/dev/null || true; done \
        < <(awk -v s="$SCRATCH" -v d="$disk" 'index($2, s) == 1 || index($2, d) == 1 { print $2 }' /proc/self/mounts |
            sort -r)
    rm -rf "$disk"
    # cleanup takes the status from $?; under set -e that would end us here.
    set +e
    (exit "$status")
    cleanup
}
trap finish EXIT

# ---------------------------------------------------------------- the causes
# begin_CAUSE / end_CAUSE, with the lane's D (its directory), TAG (the tag's
# pid), OWNER (its account, "" for root), MARKER and lane scratch L set.

own() { if [[ -n $OWNER ]]; then as_user "$OWNER" "$@"; else "$@"; fi; }
# The directory as the start state has it: its owner's, with its marker.
make_dir() {
    own mkdir "$D"
    [[ -z $MARKER ]] || own touch "$D/$MARKER"
}

begin_unreadable() { chmod 000 "$D"; }
end_unreadable() { chmod 755 "$D"; }

begin_deleted() { rm -rf "$D"; }
end_deleted() { make_dir; }

begin_renamed_away() { mv "$D" "$D.away"; }
end_renamed_away() { mv "$D.away" "$D"; }

# Another account's directory at the path, with a marker of a level the
# lane's own directory does not have (were it followed, that level shows).
foreign_dir() {
    mkdir "$1"
    if [[ $MARKER == *.Red ]]; then touch "$1/z.Flr"; else touch "$1/z.Red"; fi
    chown -R "$other:" "$1"
}
begin_replaced_by_another_owner() {
    mv "$D" "$D.old"
    foreign_dir "$D"
}
end_replaced_by_another_owner() {
    rm -rf "$D"
    mv "$D.old" "$D"
}

begin_mounted_over() {
    foreign_dir "$L/over"
    mount --bind "$L/over" "$D"
}
end_mounted_over() { umount -l "$D"; }

# The lane's directory is a share (bindfs) of $L/under.
share() { bindfs -o allow_other "$L/under" "$D" 2>>"$L/bindfs.log"; }
begin_unmounted_share() { fusermount3 -u -z "$D"; }
end_unmounted_share() { share; }

begin_stalled_share() { touch "$L/stall"; }
end_stalled_share() { rm -f "$L/stall"; }

helper() { pgrep -P "$TAG" | head -n1 | grep .; }
begin_helper_stopped() { kill -STOP "$(helper)"; }
end_helper_stopped() { kill -CONT "$(helper)"; }

# Killed once, a helper is replaced at once, and the new one has read the
# directory before a screenshot could tell: the cause lasts while it is
# killed again and again, its replacement put off by 1, 2, 4, then 8 s.
replaced_from() {
    local h
    h=$(helper) && [[ $h != "$1" ]]
}
begin_helper_killed() {
    local round h
    for round in 1 2 3 4 5; do
        within 6 helper >/dev/null || fail "helper killed: no helper to kill in round $round"
        h=$(helper)
        kill -KILL "$h"
        ((round == 5)) || within 6 replaced_from "$h" || fail "helper killed: not replaced in round $round"
    done
}
end_helper_killed() { :; } # the tag starts the next helper itself

# The account at its process limit (the tag started under it): every thread
# is taken, then a link the helper must ask about on a new worker thread (a
# link to a directory, which changes no level).
NPROC=40
begin_no_thread() {
    : >"$L/fillers"
    dropped "$OWNER"
    while (($(ps -L -u "$OWNER" --no-headers | wc -l) < NPROC)); do
        "${DROPPED[@]}" sleep 600 &
        echo $! >>"$L/fillers"
        echo $! >>"$lane_pids"
    done
    own ln -s / "$D/l.Flr"
}
end_no_thread() {
    xargs kill <"$L/fillers"
    rm "$D/l.Flr"
}

# ---------------------------------------------------------------- a lane

# A calm picture: no tag to be seen, or a level's colour in its corner. (A
# single screenshot may catch the corner mid-repaint, neither striped nor
# calm: that is no calm picture anyone sees.)
# CALM_WHY says what made a sample calm, for the failure message.
calm() {
    local wid px
    wid=$(tag_window "$TAG") || { CALM_WHY="no tag window" && return 0; }
    is_mapped "$wid" || { CALM_WHY="window $wid not mapped" && return 0; }
    px=$(tag_pixel "$TAG" fill_point) || return 1
    CALM_WHY="corner $px"
    [[ " $SILVER 008000 FFFF00 $RED $MAGENTA " == *" $px "* ]]
}

# Hidden is a window there and unmapped (no window at all is no answer).
shows() {
    local wid
    if [[ $SHOWN == hidden ]]; then
        wid=$(tag_window "$TAG") && is_unmapped "$wid"
    else
        corner_is "$TAG" "$SHOWN"
    fi
}
blind() { corner_unseen "$TAG"; }

# still SECONDS COMMAND...: COMMAND keeps succeeding for SECONDS (as holds,
# without ending the lane).
not() { ! "$@"; }
still() {
    local end_ms=$(($(now_ms) + $1 * 1000))
    shift
    while (($(now_ms) < end_ms)); do
        "$@" || return 1
        sleep 0.1
    done
}

# lane FS STATE SCREEN CORNER: one tag through every row of FS. Says
# "FIGURE|cause|fs|state|ms to not seen|ms back" for each row that holds and
# "FAIL: ..." for each that does not, and goes on while the true level
# returns; fails when a row did not hold.
lane() {
    local fs=$1 state=$2 row cause fss to_blind to_back at blind_ms held failed=0
    local name marker
    IFS='|' read -r name marker SHOWN <<<"$state"
    export DISPLAY=$3
    L=$SCRATCH/lane-$fs-$name MARKER=$marker OWNER=''
    mkdir -p "$L"
    SHOT_AS=$L/screen.ppm
    case $fs in
        tmpfs | ext4)
            # Unreadable needs an owner who is not root; the process limit
            # (tmpfs lanes) an account of the lane's own.
            [[ $fs == tmpfs ]] && OWNER=${LANE_USER[$name]} || OWNER=$SHARED_USER
            D=$([[ $fs == tmpfs ]] && echo "$tmpfs" || echo "$disk")/$name/status
            mkdir -p "${D%/*}" && chown "$OWNER:" "${D%/*}"
            make_dir
            ;;
        bindfs)
            D=$L/status
            mkdir "$D" "$L/under"
            [[ -z $marker ]] || touch "$L/under/$marker"
            share
            ;;
        stallfs)
            mkdir "$L/back" "$L/mnt"
            [[ -z $marker ]] || touch "$L/back/$marker"
            "$STALLFS" "$L/stall" "$L/back" "$L/mnt" -f -o auto_unmount 2>"$L/stallfs.log" &
            echo $! >>"$lane_pids"
            wait_for 5 "$fs: the FUSE file system is mounted" mountpoint -q "$L/mnt"
            D=$L/mnt/dir
            ;;
    esac
    if [[ $fs == tmpfs ]]; then
        dropped "$OWNER"
        (cd "$D" && exec prlimit --nproc="$NPROC" "${DROPPED[@]}" "$ZEMLOK" "$4") >>"$L/zemlok.log" 2>&1 &
    elif [[ -n $OWNER ]]; then
        dropped "$OWNER"
        (cd "$D" && exec "${DROPPED[@]}" "$ZEMLOK" "$4") >>"$L/zemlok.log" 2>&1 &
    else
        (cd "$D" && exec "$ZEMLOK" "$4") >>"$L/zemlok.log" 2>&1 &
    fi
    TAG=$!
    echo "$TAG" >>"$lane_pids"
    # The corner is the next lane's once this one ends, however it ends.
    trap 'status=$?; kill -CONT "$TAG" 2>/dev/null; kill "$TAG" 2>/dev/null; wait "$TAG" 2>/dev/null || true; exit $status' EXIT
    sleep 2.5 # the splash
    wait_for 8 "$fs, $name: the tag shows $SHOWN" shows
    for row in "${rows[@]}"; do
        IFS='|' read -r cause fss to_blind to_back <<<"$row"
        [[ " $fss " == *" $fs "* ]] || continue
        "begin_${cause// /_}"
        at=$(now_ms) held=1
        if ! within "$to_blind" blind; then
            echo "FAIL: $cause ($fs, $name): not seen within ${to_blind}s"
            held=0
        else
            blind_ms=$(($(now_ms) - at))
            still 1 not calm ||
                { echo "FAIL: $cause ($fs, $name): not seen only for a moment ($CALM_WHY), then $(tag_pixel "$TAG" fill_point)" && held=0; }
        fi
        "end_${cause// /_}"
        at=$(now_ms)
        # Whatever the tag shows after a row that did not hold, the next
        # row needs the true level first.
        wait_for "$to_back" "$cause ($fs, $name): back to $SHOWN" shows
        if ((held)); then
            echo "FIGURE|$cause|$fs|$name|$blind_ms|$(($(now_ms) - at))"
        else
            failed=1
        fi
    done
    grep -q . "$L/zemlok.log" && { echo "stderr of the tag:"; sed 's/^/  /' "$L/zemlok.log"; }
    return "$failed"
}

# ---------------------------------------------------------------- the run

declare -A LANE_USER=()
for s in "${states[@]}"; do
    name=${s%%|*}
    test_user "LANE_USER[$name]" "$name"
done
SHARED_USER=''
test_user SHARED_USER disk
# Their homes made now, before lanes make them at once.
for u in "${LANE_USER[@]}" "$SHARED_USER"; do dropped "$u"; done

lanes=()
for fs in tmpfs ext4 bindfs ${STALLFS:+stallfs}; do
    for s in "${states[@]}"; do lanes+=("$fs|$s"); done
done

# Each lane takes a free corner of a screen, and gives it back when it ends.
free=()
for screen in "${screens[@]}"; do
    for corner in 01 02 03 04; do free+=("$screen $corner"); done
done
declare -A slot_of=() lane_of=()
running=()
reap() {
    local done_pid status=0 pid left=()
    wait -n -p done_pid "${running[@]}" || status=$?
    free+=("${slot_of[$done_pid]}")
    for pid in "${running[@]}"; do [[ $pid == "$done_pid" ]] || left+=("$pid"); done
    running=("${left[@]}")
    ((status == 0)) ||
        problems+=("${lane_of[$done_pid]}: $(grep -h '^FAIL' "$SCRATCH/lane-${lane_of[$done_pid]}.out" || echo "ended with status $status")")
}
started_at=$(now_ms)
for l in "${lanes[@]}"; do
    while ((${#free[@]} == 0)); do reap; done
    read -r screen corner <<<"${free[0]}"
    free=("${free[@]:1}")
    fs=${l%%|*} rest=${l#*|}
    lane "$fs" "$rest" "$screen" "$corner" >"$SCRATCH/lane-$fs-${rest%%|*}.out" 2>&1 &
    slot_of[$!]="$screen $corner" lane_of[$!]=$fs-${rest%%|*}
    running+=($!)
done
while ((${#running[@]} > 0)); do reap; done
note "all lanes in $((($(now_ms) - started_at) / 1000)) s"

# The figures: the slowest start state of each row and file system.
cat "$SCRATCH"/lane-*.out | grep -v '^FIGURE|' | sed 's/^/   /' || true
grep -h '^FIGURE|' "$SCRATCH"/lane-*.out | awk -F'|' '
    { k = $2 " (" $3 ")"; if (!(k in b)) order[n++] = k
      if ($5 > b[k]) b[k] = $5; if ($6 > r[k]) r[k] = $6; c[k]++ }
    END { printf "-- %-40s %6s %6s %s\n", "row (file system)", "blind", "back", "states"
          for (i = 0; i < n; i++) { k = order[i]; printf "-- %-40s %5dms %5dms %d\n", k, b[k], r[k], c[k] } }'
for row in "${rows[@]}"; do
    IFS='|' read -r cause fss _ _ <<<"$row"
    for fs in $fss; do
        want=${#states[@]} got=$(cat "$SCRATCH"/lane-*.out | grep -c "^FIGURE|$cause|$fs|" || true)
        ((got == want)) || problems+=("$cause ($fs): $got of $want start states went through")
    done
done
problems_fail
note "calm means checked: every row, every start state"
