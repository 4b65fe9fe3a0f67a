# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# An SSH server of our own on 127.0.0.1 and sshfs mounts of it, for the tests
# and figures of network directories; sourced, never run.
#
# The server never runs as root: called by root it runs as an account the
# caller names (a throwaway one), otherwise as whoever sources this, and an
# sshd that is not root serves logins to its own account only. So no root
# login is ever offered (nor refused for a locked root password), and the
# served directory must be one that the server's account can read. It runs in the foreground as our child, with a host key,
# one authorised key and a config made here, on a port of its own; nothing of
# the system's SSH set-up is used or changed. The caller ends it with
# sshd_stop, after unmounting.

# sshd_missing: why an SSH server and sshfs cannot run here (echoed), or
# nothing (status 1) when they can.
sshd_missing() {
    local tool
    for tool in /usr/sbin/sshd ssh ssh-keygen sshfs fusermount3; do
        [[ -x $tool ]] || command -v "$tool" >/dev/null || { echo "$tool is not installed"; return 0; }
    done
    [[ -c /dev/fuse && -r /dev/fuse && -w /dev/fuse ]] || { echo "no usable /dev/fuse"; return 0; }
    ((EUID != 0)) || command -v useradd >/dev/null || { echo "useradd is missing (root runs sshd as a throwaway account)"; return 0; }
    return 1
}

# sshd_start DIR [ACCOUNT]: keys, configs and the server's log go into DIR
# (a new directory of ours); starts the server, as ACCOUNT when we are root
# (required then), and waits until it listens. Sets SSHD_PID, SSHD_PORT,
# SSHD_USER (the account it serves, which reads the served files) and
# SSH_CLIENT_CONFIG (an ssh_config for ssh and sshfs that trusts this
# server's key only and logs in with ours). Fails (status 1, the reason on
# stderr) when no server could be started.
sshd_start() {
    local dir=$1 as=()
    SSHD_USER=$(id -un)
    chmod 700 "$dir"
    ssh-keygen -q -t ed25519 -N '' -C zemlok-test-host -f "$dir/host_key" || return 1
    ssh-keygen -q -t ed25519 -N '' -C zemlok-test-client -f "$dir/client_key" || return 1
    cp "$dir/client_key.pub" "$dir/authorized_keys"
    if ((EUID == 0)); then
        SSHD_USER=${2:?sshd_start: as root, name the account the server runs as}
        as=(setpriv --reuid="$SSHD_USER" --regid="$(id -g "$SSHD_USER")" --clear-groups)
        # The server reads its own key and config; our client key stays ours (600).
        chmod 755 "$dir"
        chown "$SSHD_USER" "$dir/host_key"
    fi
    for _ in 1 2 3 4 5; do
        SSHD_PORT=$((20000 + RANDOM % 40000))
        # StrictModes off: the keys sit under /tmp, which others can write.
        # No PAM: its modules expect a real login by a root server.
        cat >"$dir/sshd_config" <<EOF
ListenAddress 127.0.0.1:$SSHD_PORT
HostKey $dir/host_key
PidFile none
AuthorizedKeysFile $dir/authorized_keys
AllowUsers $SSHD_USER
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
EOF
        "${as[@]}" /usr/sbin/sshd -D -e -f "$dir/sshd_config" 2>"$dir/sshd.log" &
        SSHD_PID=$!
        for _ in $(seq 100); do
            grep -q "Server listening on 127.0.0.1 port $SSHD_PORT" "$dir/sshd.log" && break 2
            kill -0 "$SSHD_PID" 2>/dev/null || break
            sleep 0.05
        done
        kill "$SSHD_PID" 2>/dev/null
        wait "$SSHD_PID" 2>/dev/null
        SSHD_PID=
        # Another port only when this one was taken.
        grep -q 'Address already in use' "$dir/sshd.log" || break
    done
    if [[ -z $SSHD_PID ]]; then
        echo "sshd did not start: $(tail -n3 "$dir/sshd.log")" >&2
        return 1
    fi
    echo "[127.0.0.1]:$SSHD_PORT $(cut -d' ' -f1-2 "$dir/host_key.pub")" >"$dir/known_hosts"
    SSH_CLIENT_CONFIG=$dir/ssh_config
    cat >"$SSH_CLIENT_CONFIG" <<EOF
Host zemlok-test
HostName 127.0.0.1
Port $SSHD_PORT
User $SSHD_USER
IdentityFile $dir/client_key
IdentitiesOnly yes
UserKnownHostsFile $dir/known_hosts
GlobalKnownHostsFile /dev/null
StrictHostKeyChecking yes
BatchMode yes
EOF
}

# sshfs_mount REMOTE_DIR MOUNTPOINT LOG [SSHFS_OPTION...]: mounts REMOTE_DIR of
# our server at MOUNTPOINT, with sshfs kept in the foreground as our child
# (SSHFS_PID) and its words in LOG; returns once the mount is there. Fails
# with sshfs's words on stderr.
sshfs_mount() {
    local remote=$1 mnt=$2 log=$3
    shift 3
    # auto_unmount: sshfs ended in any way takes its mount along.
    sshfs -f -F "$SSH_CLIENT_CONFIG" -o auto_unmount "$@" "zemlok-test:$remote" "$mnt" 2>"$log" &
    SSHFS_PID=$!
    for _ in $(seq 200); do
        [[ $(stat -f -c %T "$mnt") == fuse* ]] && return 0
        kill -0 "$SSHFS_PID" 2>/dev/null || break
        sleep 0.05
    done
    echo "sshfs did not mount $mnt: $(cat "$log")" >&2
    sshfs_unmount "$mnt"
    return 1
}

# sshfs_unmount MOUNTPOINT: ends sshfs and waits until its mount is gone.
sshfs_unmount() {
    [[ -z ${SSHFS_PID:-} ]] || kill "$SSHFS_PID" 2>/dev/null || true
    for _ in $(seq 50); do
        [[ $(stat -f -c %T "$1" 2>/dev/null) == fuse* ]] || break
        sleep 0.1
    done
    # Not gone (a wedged daemon): detach it, so that the directory can go.
    [[ $(stat -f -c %T "$1" 2>/dev/null) != fuse* ]] || fusermount3 -uz "$1" 2>/dev/null || true
    [[ -z ${SSHFS_PID:-} ]] || wait "$SSHFS_PID" 2>/dev/null || true
    SSHFS_PID=
}

# sshd_stop: ends the server and the session processes it forked (they end
# by themselves once their client has gone; those still there are ended),
# and returns once they are all gone.
sshd_stop() {
    [[ -n ${SSHD_PID:-} ]] || return 0
    local children pid
    children=$(ps -o pid= --ppid "$SSHD_PID" 2>/dev/null || true)
    kill "$SSHD_PID" 2>/dev/null || true
    # shellcheck disable=SC2086  # one PID per word
    [[ -z $children ]] || kill $children 2>/dev/null || true
    wait "$SSHD_PID" 2>/dev/null || true
    for pid in $children; do
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
    done
    SSHD_PID=
}
