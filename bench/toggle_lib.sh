# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2034  # root, pids and toggler are the caller's
# The scene the cost benchmarks measure in, set up the same way by each:
# directories of markers on tmpfs, and the change toggled in them. Sourced.

# toggle_scene NAME: a scratch folder $root on tmpfs for the directories,
# empty pids and toggler for the caller's processes, and an EXIT trap that
# ends those and removes the folder.
toggle_scene() {
    root=$(mktemp -d "/dev/shm/zemlok-$1.XXXXXX")
    pids=() toggler=''
    trap toggle_scene_end EXIT
}
toggle_scene_end() {
    ((${#pids[@]} == 0)) || kill "${pids[@]}" 2>/dev/null || true
    [[ -z $toggler ]] || kill "$toggler" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$root"
}

# marker_dir DIR N: DIR made, holding N red markers.
marker_dir() {
    mkdir "$1"
    (cd "$1" && seq -f 'marker%06g.Red' 0 $(($2 - 1)) | xargs touch)
}

# toggle_markers RATE SECONDS DIR...: t.Red made, then removed, in every DIR
# at once, RATE times a second for SECONDS. The pace follows the start time,
# not each step's end, so a slow step does not stretch the run; a step that
# fails ends it (a figure over fewer changes than stated is no figure).
# Start it with &: it becomes perl, so $! is the toggler itself, to wait for
# or kill.
toggle_markers() {
    exec perl -MTime::HiRes=time,sleep -e '
        my ($rate, $secs, @dirs) = @ARGV;
        my $start = time;
        for my $i (0 .. $rate * $secs - 1) {
            for my $d (@dirs) {
                if ($i % 2) { unlink "$d/t.Red" or die "$d/t.Red: $!\n" }
                else { open(my $f, ">", "$d/t.Red") or die "$d/t.Red: $!\n" }
            }
            my $wait = $start + ($i + 1) / $rate - time;
            sleep $wait if $wait > 0;
        }' "$@"
}
