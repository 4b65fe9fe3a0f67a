#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A companion that is a link into a share that stops answering: the switch
# instance whose level calls for it starts nothing, and still ends on its
# close signal, at once and reaped; a companion put in its place on a file
# system that answers is started during the stall.
#   stalled_companion.sh ZEMLOK STALLFS
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/lib/stall.sh
source "$(dirname "$0")/lib/stall.sh"

for companion in RevEvu DerIr1 DerIr2 DerIr4; do
    ln -s "$ZEMLOK" "$WORK/$companion.Exe"
done
ln -s "$MNT/file" "$WORK/DerIr3.Exe"
touch "$WORK/a.Grn"
start_tag SW1
sw=$TAG_PID
# Long enough for the instance to have looked at every companion.
holds 2.5 "SW1 waits while the level is green" alive "$sw"

stall
wait_for 5 "the companion's target is asked about and does not answer" stalled /file
touch "$WORK/b.Red"
holds 2.5 "SW1 starts nothing while the alert's companion does not answer" alive "$sw"
touch "$WORK/DerIr1.Eop"
wait_for 4 "DerIr1.Eop ends SW1 while its companion does not answer" ended "$sw"
reaped_within 1 "$sw"
stall_held "the instance did"
[[ -z $(instances) ]] || fail "an instance was started: $(instances)"
note "close signal heeded, instance reaped during the stall"

# A companion that answers, in place of the stalled one: started during the stall.
rm "$WORK/DerIr1.Eop"
start_tag SW1
sw=$TAG_PID
holds 2 "SW1 starts nothing while the alert's companion does not answer" alive "$sw"
ln -sfn "$ZEMLOK" "$WORK/DerIr3.Exe"
wait_for 6 "SW1 hands over to the companion put in place" ended "$sw"
reaped_within 1 "$sw"
only_sw3() { [[ $(instances) == *" $WORK/DerIr3.Exe SW3" && $(instances | wc -l) == 1 ]]; }
wait_for 6 "DerIr3.Exe SW3 runs alone" only_sw3
stall_held "the hand-over"
note "handed over during the stall"
