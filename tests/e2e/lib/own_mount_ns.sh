# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced first (before lib.sh) by the end-to-end scripts that mount: the
# script runs again in a mount namespace of its own, so that no mount of
# its outlives it; skipped (77) where none can be made (not root).
if [[ -z ${ZEMLOK_MOUNT_NS:-} ]]; then
    { ((EUID == 0)) && unshare --mount --propagation private true 2>/dev/null; } ||
        { echo "SKIP: cannot make a mount namespace (not root?)"; exit 77; }
    ZEMLOK_MOUNT_NS=1 exec unshare --mount --propagation private "$0" "$@"
fi
