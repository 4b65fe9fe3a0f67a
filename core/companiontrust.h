// SPDX-License-Identifier: MIT
// Which companion this instance may start: the trust rule of the hand-over.
//
// A companion lies in a directory that other accounts may be able to write,
// so nothing in it is followed by name and judged afterwards. The entry is
// resolved one component at a time (each link's owner checked on the link's
// own descriptor, and its text read through that same descriptor), the file
// at the end is judged by the descriptor that also executes it, and a script
// runs from a sealed copy in memory, so that its interpreter finds nothing
// beside it. The door (sys.h) makes the calls; the rule is here alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sys.h"

namespace zemlok {

// Opens the entry `name` of `dir` for a start, and accepts it only when we could run it and would trust it:
//  - the entry and every link on the way to the file (links in link targets
//    too, at most 40 in all) are ours or root's; each is opened without
//    following it and a link's text is read through the descriptor whose
//    owner was checked, so no entry swapped in counts;
//  - the file is a regular one, ours or root's, not writable by group or
//    others, not set-user-ID or set-group-ID, executable by us, and has no
//    other hard link where it lies in a directory others can write;
//  - the file lies on a file system that lets programs run (not noexec: the
//    refusal names the mount);
//  - a "#!" script names an interpreter by an absolute path, and the
//    interpreter passes the same rules (its links, owner, modes, hard links,
//    mount; an interpreter that is a script, its own interpreter too), with
//    no entry on its path that another account could remove or rename, as
//    the kernel looks that path up again when it starts the script.
// The file judged is the file opened and later executed. A script is copied
// to memory and sealed (sys::sealedCopy): its interpreter reads it as
// /dev/fd/N, a path that leads to no directory, so that nothing beside the
// script (another account's json.py, say) is looked up before the
// interpreter's own; a script still open for writing is refused.
// Otherwise it fails, and message() says why in a few words.
sys::Result<sys::Program> openCompanion(const sys::Dir& dir, const std::string& name);

// A search path (PATH's value) as a companion is given it: only entries
// where a program found by name is one that we or root put there. Left out
// are empty and relative entries (they name the working directory, the
// shared one, where `#!/usr/bin/env python3` would find another account's
// python3) and directories that another account can add to, or whose way it
// can change; missing ones silently. `refused`: each entry left out, and why.
struct SearchPath {
    std::string kept;
    std::vector<std::string> refused;
};
SearchPath safeSearchPath(std::string_view path);

}  // namespace zemlok
