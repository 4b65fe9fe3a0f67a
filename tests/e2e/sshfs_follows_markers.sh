#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A tag in an sshfs mount of a directory served by an SSH server of the test's
# own on 127.0.0.1, its markers changed on the server's side, as another
# machine would: no event reaches the client, and what the tag can see is
# what sshfs answers at each of its reads.
#   - mounted with the option the README gives (dir_cache=no), every change
#     shows in the tag's corner within 1.2 s, and a close signal written on
#     the server's side ends the tag;
#   - mounted with sshfs's defaults, the delay of one change each way is
#     measured and printed only: sshfs answers from its directory cache for
#     up to 20 s, which is the README's figure to compare with.
#   sshfs_follows_markers.sh ZEMLOK PIXEL_PROBE
set -euo pipefail
# shellcheck source=tests/e2e/lib/sshd.sh
source "$(dirname "$0")/lib/sshd.sh"
if why=$(sshd_missing); then
    echo "SKIP: $why"
    exit 77
fi
PROBE=${2:?usage: $0 ZEMLOK PIXEL_PROBE}
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

SERVED=$SCRATCH/served
mkdir "$SERVED" "$SCRATCH/ssh"
chmod 755 "$SCRATCH"  # the server's account reads $SERVED
# Never a root sshd: as root, the server runs as a throwaway account (removed at exit).
server_account=
((EUID != 0)) || test_user server_account srv
sshd_start "$SCRATCH/ssh" "$server_account" || fail "no SSH server of our own"
# Unmounted and the server ended before the usual clean-up ends the tags and removes $SCRATCH.
trap 'status=$?; sshfs_unmount "$WORK"; sshd_stop; (exit $status); cleanup' EXIT

# mounted_tag OPTION...: mounts the served directory on $WORK with the
# options, starts tag 02 there and waits for its silver corner; sets X and Y
# to the screen point of that corner colour.
mounted_tag() {
    local log=$SCRATCH/sshfs-$RANDOM.log wx wy ww wh px py
    sshfs_mount "$SERVED" "$WORK" "$log" "$@" || fail "cannot mount the served directory with '$*'"
    start_tag 02
    wait_for 6 "the tag in the top-right corner" has_geometry "$TAG_PID" "$(tag_geometry 02 10)"
    read -r wx wy ww wh < <(window_geometry "$(tag_window "$TAG_PID")")
    read -r px py < <(fill_point 02 "$ww" "$wh")
    X=$((wx + px)) Y=$((wy + py))
    wait_for 4 "the tag shows silver" corner_is "$TAG_PID" "$SILVER"
}

# ---- the documented option: within 1.2 s
mounted_tag -o dir_cache=no
limit=$((1200 * TIME_SCALE))
steps=(
    "--create a.Red|$RED"
    "--create b.Flr|$MAGENTA"
    "--remove b.Flr|$RED"
    "--remove a.Red|$SILVER"
)
for step in "${steps[@]}"; do
    read -r how name <<<"${step%|*}"
    colour=${step#*|}
    # Anywhere in the tag's one-second rhythm.
    sleep "0.$((RANDOM % 10))"
    # The probe stamps the time, changes the served directory, then reads the corner every millisecond.
    ms=$("$PROBE" wait "$X" "$Y" "$colour" "$how" "$SERVED/$name" --timeout-ms "$limit" 2>"$SCRATCH/probe.err") ||
        fail "after $how $name on the server the corner did not turn $colour within $limit ms: $(cat "$SCRATCH/probe.err")"
    note "dir_cache=no: $how $name on the server -> $colour in the corner after $ms ms"
done

touch "$SERVED/ZemLok.Eop"
wait_for 4 "ZemLok.Eop written on the server ends the tag" ended "$TAG_PID"
expect_clean_exit "$TAG_PID"
rm "$SERVED/ZemLok.Eop"
sshfs_unmount "$WORK"

# ---- sshfs's defaults: measured, not required
mounted_tag
for step in "--create a.Red|$RED" "--remove a.Red|$SILVER"; do
    read -r how name <<<"${step%|*}"
    colour=${step#*|}
    if ms=$("$PROBE" wait "$X" "$Y" "$colour" "$how" "$SERVED/$name" --timeout-ms 30000 2>/dev/null); then
        note "defaults: $how $name on the server -> $colour in the corner after $ms ms"
    else
        note "defaults: $how $name on the server -> no $colour in the corner within 30000 ms"
        # The next step starts from what the server holds now.
        wait_for 30 "the corner follows the server at last" corner_is "$TAG_PID" "$colour"
    fi
done
