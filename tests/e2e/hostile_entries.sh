#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Hostile entries in the shared directory: one kind of entry per directory,
# placed at a marker name, at every companion name and at the other
# companions' signal names (case variants throughout), with a corner tag and
# a switch instance running there. Then the same kind at the close signals.
#  - The tag shows the level the names give: a directory, or a link to one,
#    is no marker; every other entry is one, never opened.
#  - No entry is run, nothing is written through a link or into a FIFO (a
#    waiting reader is never woken), the victims outside keep their content
#    and time, and nothing appears outside the directory.
#  - No call blocks: the tag follows a new marker and both instances still
#    end on their close signal; one that is a directory or a link to one is
#    no close signal.
# Last, names that are not UTF-8, of 255 bytes, or with a newline, as markers.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

victim=$SCRATCH/victim.txt victim_dir=$SCRATCH/victimdir
echo precious >"$victim"
mkdir "$victim_dir" && echo inside >"$victim_dir/file"
touch -d '2001-02-03 04:05:06' "$victim" "$victim_dir/file" "$victim_dir"
fingerprint() { # everything outside the kind directories that an entry could reach
    (cd "$SCRATCH" && find . -mindepth 1 \( -path './k-*' -o -name '*.log' -o -name 'fifo-got-*' -o -name screen.png \) -prune -o -print0 |
        sort -z | xargs -0 stat -c '%n %s %Y %a' && sha256sum victim.txt victimdir/file)
}

# make KIND PATH: the entry of that kind at PATH.
make_entry() {
    case $1 in
        link-victim) ln -s "$victim" "$2" ;;
        link-dir) ln -s "$victim_dir" "$2" ;;
        dangling) ln -s "$SCRATCH/nothing-here" "$2" ;;
        loop) ln -s "${2##*/}" "$2" ;;
        devzero) ln -s /dev/zero "$2" ;;
        hardlink-victim) ln "$victim" "$2" ;;
        fifo | fifo-reader) mkfifo "$2" ;;
        socket) perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Type => SOCK_STREAM(), Local => $ARGV[0], Listen => 1) or die "$!\n"' "$2" ;;
        directory) mkdir "$2" ;;
    esac
    if [[ $1 == fifo-reader ]]; then
        # Blocks in open until someone opens the FIFO for writing.
        cat "$2" >"$SCRATCH/fifo-got-${2//\//_}" &
        READERS+=($!)
        STARTED+=($!)
    fi
}
READERS=()

kinds=(link-victim link-dir dangling loop devzero hardlink-victim fifo fifo-reader socket directory)
counts() { [[ $1 != directory && $1 != link-dir ]]; }
readonly YELLOW=FFFF00
placed=(h.yEL revevu.EXE DERIR1.exe derir2.exe DerIr3.Exe derIR4.EXE REVEVU.eop derir2.EOP DerIr3.Eop dERIR4.eop)

# batch KIND...: up to four kinds at once, their tags in the four corners.
batch() {
    local kind d name i=0 corners=(01 02 03 04) want
    declare -A tag_of sw_of
    for kind in "$@"; do
        d=$SCRATCH/k-$kind
        mkdir "$d"
        for name in "${placed[@]}"; do make_entry "$kind" "$d/$name"; done
        start_as "" "$d" "${corners[i++]}"
        tag_of[$kind]=$TAG_PID
        start_as "" "$d" SW1
        sw_of[$kind]=$TAG_PID
    done
    for kind in "$@"; do
        if counts "$kind"; then want=$YELLOW; else want=$SILVER; fi
        check_within 12 "$kind: the tag shows $want for h.yEL" corner_is "${tag_of[$kind]}" "$want"
    done
    # A regular marker is followed, beside whatever the kind does.
    for kind in "$@"; do touch "$SCRATCH/k-$kind/z.Red"; done
    for kind in "$@"; do
        check_within 6 "$kind: the tag follows z.Red" corner_is "${tag_of[$kind]}" "$RED"
    done
    # The switch instance could start none of the companions: it stays, past
    # several polls and watcher ticks, beside the tag, and nothing else runs.
    local gone
    gone=" $(ended_within 4 "${sw_of[@]}" | tr '\n' ' ') "
    for kind in "$@"; do
        [[ $gone != *" ${sw_of[$kind]} "* ]] || problems+=("$kind: the SW1 instance ended")
        [[ $(zemloks_at "$(dir_id "$SCRATCH/k-$kind")" | cut -d' ' -f1 | sort | tr '\n' ' ') == \
            "$(printf '%s\n' "${tag_of[$kind]}" "${sw_of[$kind]}" | sort | tr '\n' ' ')" ]] ||
            problems+=("$kind: instances: $(zemloks_at "$(dir_id "$SCRATCH/k-$kind")" | tr '\n' ';')")
    done

    # The kind at the close signals: the tag's (exact case) and SW1's (a variant).
    for kind in "$@"; do
        make_entry "$kind" "$SCRATCH/k-$kind/ZemLok.Eop"
        make_entry "$kind" "$SCRATCH/k-$kind/derir1.EOP"
    done
    both_ended() { ended "${tag_of[$1]}" && ended "${sw_of[$1]}"; }
    both_alive() { alive "${tag_of[$1]}" && alive "${sw_of[$1]}"; }
    for kind in "$@"; do
        counts "$kind" || continue
        check_within 5 "$kind: at the close signals, it ends the tag and SW1" both_ended "$kind"
    done
    for kind in "$@"; do
        counts "$kind" && continue
        (holds 2.5 "" both_alive "$kind") 2>/dev/null || problems+=("$kind: at the close signals, it ended an instance")
        touch "$SCRATCH/k-$kind/zEMLOK.EOP" "$SCRATCH/k-$kind/DerIr1.Eop"
        check_within 5 "$kind: a real close signal beside it ends the tag and SW1" both_ended "$kind"
    done
}

before=$(fingerprint)
batch link-victim link-dir dangling loop
batch devzero hardlink-victim fifo fifo-reader
batch socket directory
for pid in "${READERS[@]}"; do
    alive "$pid" || problems+=("a FIFO's waiting reader was woken: something opened it for writing")
done
for f in "$SCRATCH"/fifo-got-*; do
    [[ ! -s $f ]] || problems+=("data was written into a FIFO: $(head -c 80 "$f")")
done
after=$(fingerprint)
[[ $after == "$before" ]] || problems+=("outside the directory: $(diff <(echo "$before") <(echo "$after") | tr '\n' ' ' || true)")
no_zombies
no_strays

# Odd names as markers, on one tag.
start_tag 02
odd=(
    $'\xff\xfe.Red|'"$RED"
    "$(printf 'n%.0s' {1..251}).Flr|$MAGENTA"
    $'a\nb.Yel|'"$YELLOW"
    $'c.Red\n|'"$SILVER"
    $'\xc3(.fLr|'"$MAGENTA"
)
for row in "${odd[@]}"; do
    name=${row%|*} want=${row##*|}
    : >"$WORK/$name"
    check_within 6 "odd name $(printf %q "$name"): the tag shows $want" corner_is "$TAG_PID" "$want"
    rm "$WORK/$name"
done

problems_fail
note "hostile entries: ${#kinds[@]} kinds at ${#placed[@]} names and the close signals, ${#odd[@]} odd names"
