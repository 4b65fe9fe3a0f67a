#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# How fast a tag shows that it cannot see, and how fast it shows the truth
# again, timed to the millisecond at the tag's corner pixel (pixel_probe), on
# a private 1366x768 screen, as a throwaway account owning the directory
# (root reads through mode 000). Needs root. Prints one line per case with
# the median and the worst of N rounds:
#   bench/blind_figures.sh [ROUNDS]          (default 5; build/ unless ZEMLOK_BUILD_DIR)
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZEMLOK_BUILD_DIR:-$src/build}
rounds=${1:-5}
((EUID == 0)) || { echo "blind_figures: needs root (a throwaway account owns the directory)" >&2; exit 1; }
if [[ -z ${BLIND_ON_XVFB:-} ]]; then
    cmake --build "$build" -j"$(nproc)" --target zemlok pixel_probe >/dev/null
    BLIND_ON_XVFB=1 exec "$src/tests/with-xvfb.sh" 1366x768 "$0" "$@"
fi
probe=$build/bench/pixel_probe
readonly X=1300 Y=740 RED=FF0000 SILVER=C0C0C0  # inside the bottom-right tag's corner triangle

user=zlbench$$ root=$(mktemp -d) pid=
cleanup() {
    [[ -z $pid ]] || kill "$pid" 2>/dev/null || true
    wait 2>/dev/null || true
    userdel "$user" 2>/dev/null || true
    rm -rf "$root"
}
trap cleanup EXIT
useradd --system --no-create-home --shell /usr/sbin/nologin --user-group "$user"
chmod 755 "$root"
install -m 755 "$build/ui/zemlok" "$root/zemlok"
d=$root/status
mkdir "$d"
as=(setpriv --reuid="$user" --regid="$user" --init-groups env HOME="$root" XDG_RUNTIME_DIR="$root")
chown "$user:" "$root" "$d"
"${as[@]}" touch "$d/a.Red"
(cd "$d" && exec "${as[@]}" "$root/zemlok" 04) 2>/dev/null &
pid=$!
"$probe" wait "$X" "$Y" "$RED" --timeout-ms 10000 >/dev/null

# The stripes' colour at the probed pixel, read once from the real tag.
chmod 000 "$d"
for _ in {1..50}; do
    stripe=$("$probe" read "$X" "$Y")
    [[ $stripe == 000000 || $stripe == FFFFFF ]] && break
    sleep 0.1
done
[[ $stripe == 000000 || $stripe == FFFFFF ]] || { echo "blind_figures: no stripes at $X,$Y" >&2; exit 1; }
chmod 755 "$d"
"$probe" wait "$X" "$Y" "$RED" --timeout-ms 10000 >/dev/null

# timed COLOUR ACTION...: ms from just before ACTION until the pixel shows COLOUR.
timed() {
    local colour=$1 out
    shift
    "$probe" wait "$X" "$Y" "$colour" --timeout-ms 10000 >"$root/t" &
    sleep 0.005
    "$@"
    wait $! || { echo "blind_figures: timed out: $*" >&2; exit 1; }
    out=$(<"$root/t")
    echo "$out"
}
stats() { # stats NAME MS...: the median and the worst
    local name=$1
    shift
    printf '%-44s median %5s ms, worst %5s ms (%d rounds)\n' "$name" \
        "$(printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')" \
        "$(printf '%s\n' "$@" | sort -n | tail -n1)" "$#"
}

declare -a blind_000 back_000 blind_rm back_rm blind_empty back_empty blind_mv back_mv blind_other back_other
for ((i = 0; i < rounds; i++)); do
    blind_000+=("$(timed "$stripe" chmod 000 "$d")")
    back_000+=("$(timed "$RED" chmod 755 "$d")")
    blind_rm+=("$(timed "$stripe" rm -rf "$d")")
    back_rm+=("$(timed "$RED" sh -c "mkdir '$d' && touch '$d/a.Red' && chown -R '$user:' '$d'")")
    # Empty, the calmest state: no marker's removal tells of the deletion.
    rm "$d/a.Red"
    "$probe" wait "$X" "$Y" "$SILVER" --timeout-ms 10000 >/dev/null
    blind_empty+=("$(timed "$stripe" rmdir "$d")")
    back_empty+=("$(timed "$SILVER" sh -c "mkdir '$d' && chown '$user:' '$d'")")
    "${as[@]}" touch "$d/a.Red"
    "$probe" wait "$X" "$Y" "$RED" --timeout-ms 10000 >/dev/null
    blind_mv+=("$(timed "$stripe" mv "$d" "$d.away")")
    back_mv+=("$(timed "$RED" mv "$d.away" "$d")")
    # Another account's directory at the path (root's: not the owner's).
    blind_other+=("$(timed "$stripe" sh -c "mv '$d' '$d.old' && mkdir '$d'")")
    back_other+=("$(timed "$RED" sh -c "rmdir '$d' && mv '$d.old' '$d'")")
    sleep 0.5
done
stats "mode 000: to not seen" "${blind_000[@]}"
stats "mode 755 again: back to red" "${back_000[@]}"
stats "deleted: to not seen" "${blind_rm[@]}"
stats "made again by its owner: back to red" "${back_rm[@]}"
stats "deleted empty: to not seen" "${blind_empty[@]}"
stats "made again empty: back to silver" "${back_empty[@]}"
stats "renamed away: to not seen" "${blind_mv[@]}"
stats "moved back: back to red" "${back_mv[@]}"
stats "another account's at the path: to not seen" "${blind_other[@]}"
stats "its own again: back to red" "${back_other[@]}"
