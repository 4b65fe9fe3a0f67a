// SPDX-License-Identifier: MIT
// The working directory, held open from the first show. Every read, write,
// removal and start goes through the held descriptor, never through the path:
// a directory that another user renames away and replaces cannot slip a
// program or markers of theirs under us, and a path longer than the kernel's
// path limit still works.
#pragma once

#include <string>

#include "sys.h"

namespace zemlok {

class WorkDir {
public:
    // Holds "." (the process's current directory), remembering `path` (what
    // the process reported it as; for the companion's argv[0] and messages)
    // and the directory's owner. Throws std::system_error when "." cannot
    // be held.
    static WorkDir holdCurrent(std::string path);
    // Holds the directory at `path` (for tests and tools); not ok() when it
    // cannot be held.
    static WorkDir hold(std::string path);
    // Holds the directory at `at` (a /proc/self/fd link, say), known as `path`.
    static WorkDir holdAs(const std::string& at, std::string path);

    bool ok() const { return dir_.ok(); }
    const sys::Dir& dir() const { return dir_; }
    const std::string& path() const { return path_; }

    // Called once per poll. While the held directory lives, it stays the one
    // watched, wherever it has been moved. Once it has been deleted, it is
    // let go, and the path is tried again at each call: a directory found
    // there is adopted only when it has the first one's owner. Until then
    // ok() is false: nothing is found in it and nothing is started.
    //
    // A file system mounted on the path (or above it) covers the held
    // directory, and one unmounted from under it leaves it behind: after
    // either, the directory the path names now is adopted under the same
    // owner rule. The path is looked at only after the process's mount table
    // has changed, and a directory that was moved away is not covered, so
    // it stays.
    //
    // True when the held directory changed (let go, or another one adopted),
    // so that whatever was learned of the old one is dropped. May wait as
    // long as the file system at the path answers: the window has the
    // lookout call it (lookout.h).
    bool refresh();

private:
    WorkDir(sys::Dir dir, std::string path);
    // Takes `candidate` when it is a live directory of the owner's.
    bool adopt(sys::Dir candidate);
    bool followMount();

    sys::Dir dir_;
    std::string path_;
    unsigned owner_ = 0;
    sys::MountWatch mounts_;
};

}  // namespace zemlok
