# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2034  # LOG_OF and the accounts are for the scripts that source this
# Throwaway accounts and running things as them, for the end-to-end scripts
# that need root; sourced by lib.sh. Accounts and groups made here are
# removed by lib.sh's clean-up.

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

# two_accounts GROUP: the throwaway accounts $a and $b, both in GROUP,
# zemlok copied where both can run it (private_copy), and two directories
# they share: $team (group-writable, setgid, no sticky bit: either may rename
# the other's entries) and $sticky (world-writable and sticky).
two_accounts() {
    declare -g a b # set by test_user
    test_user a a "$1"
    test_user b b "$1"
    private_copy
    team=$SCRATCH/team sticky=$SCRATCH/sticky
    mkdir "$team" "$sticky"
    chgrp "$1" "$team" && chmod 2775 "$team"
    chmod 1777 "$sticky"
}
