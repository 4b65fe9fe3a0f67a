// SPDX-License-Identifier: MIT
// Which companion this instance may start: the trust rule of the hand-over.
//
// A companion lies in a directory that other accounts may be able to write,
// so nothing in it is followed by name and judged afterwards. The entry is
// resolved one component at a time (each link's owner checked on the link's
// own descriptor, and its text read through that same descriptor), the file
// at the end is judged by the descriptor that also executes it, and a script
// gets its real path only where no other account could change what that
// path names. The door (sys.h) makes the calls; the rule is here alone.
#pragma once

#include <string>

#include "sys.h"

namespace zemlok {

// Opens the entry `name` of `dir` (the directory known as `dirPath`) for a
// start, and accepts it only when we could run it and would trust it:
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
// The file judged is the file opened and later executed. A script whose path
// `dirPath` + "/" + `name` is pinned to it (every entry on the way ours or
// root's, in directories no other account can write or sticky ones) is
// handed to its interpreter by that path; elsewhere as /dev/fd/N.
// Otherwise it fails, and message() says why in a few words.
sys::Result<sys::Program> openCompanion(const sys::Dir& dir, const std::string& dirPath, const std::string& name);

}  // namespace zemlok
