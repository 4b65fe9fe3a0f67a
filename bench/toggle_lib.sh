# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The change the cost benchmarks measure, made the same way by each. Sourced.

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
