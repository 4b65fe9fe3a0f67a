// SPDX-License-Identifier: MIT
// The working directory, held open from the first show. Every read, write,
// removal and start goes through the held descriptor, never through the path:
// a directory that another user renames away and replaces cannot slip a
// program or markers of theirs under us, and a path longer than the kernel's
// path limit still works.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "sys.h"

namespace zemlok {

class WorkDir {
public:
    // Holds "." (the process's current directory), remembering `path` (what
    // the process reported it as; for the companion's argv[0] and messages)
    // and the directory's owner. A directory that may not be searched cannot
    // be held as "."; the kernel's own link to it, /proc/self/cwd, still
    // holds it. Fails ("cannot hold <path>", with the errno) when neither
    // can be held.
    static sys::Result<WorkDir> holdCurrent(std::string path);
    // Holds the directory at `path` (for tests and tools); not ok() when it
    // cannot be held.
    static WorkDir hold(std::string path);
    // Holds `dir` (held already), known as `path`.
    static WorkDir holdAs(sys::Dir dir, std::string path);

    // Why no directory is held (ok() false), as far as it is known.
    enum class Lost : std::uint8_t {
        No,         // held (or never lost)
        Deleted,    // deleted: waiting for one of the owner's at the path
        Unmounted,  // its file system was unmounted: waiting for a mount at the path
    };

    bool ok() const { return dir_.ok(); }
    Lost lost() const { return lost_; }
    // When it was lost (seconds since the epoch).
    std::int64_t lostSince() const { return lostSince_; }
    const sys::Dir& dir() const { return dir_; }
    const std::string& path() const { return path_; }

    // Called once per poll. While the held directory lives, it stays the one
    // watched, wherever it has been moved. Once it has been deleted, it is
    // let go, and the path is tried again at each call: a directory found
    // there is adopted only when it has the first one's owner. Until then
    // ok() is false: nothing is found in it and nothing is started.
    //
    // A file system mounted on the path (or above it) covers the held
    // directory: the directory the path names now is adopted under the same
    // owner rule. One unmounted from under it leaves it behind: it is let go
    // (Lost::Unmounted), and the directory it had covered is not adopted,
    // since the tag would show an empty mount point as a calm "no markers",
    // unless that is the directory first held (a share mounted over the
    // tag's own directory and taken away again); whatever is mounted there
    // next is. The path is looked at only after
    // the process's mount table has changed, and a directory that was moved
    // away is not covered, so it stays.
    //
    // True when the held directory changed (let go, or another one adopted),
    // so that whatever was learned of the old one is dropped. May wait as
    // long as the file system at the path answers: the window has the
    // lookout call it (lookout/client.h).
    bool refresh();

private:
    WorkDir(sys::Dir dir, std::string path);
    // Takes `candidate` when it is a live directory of the owner's.
    bool adopt(sys::Dir candidate);
    bool adoptAtPath();
    bool followMount();
    void letGo(Lost why);

    sys::Dir dir_;
    Lost lost_ = Lost::No;
    std::int64_t lostSince_ = 0;
    sys::Dir below_;  // after an unmount: what the path showed then, never adopted
    std::pair<unsigned long long, unsigned long long> first_{};  // the first directory held: device, inode
    std::string path_;
    unsigned owner_ = 0;
    sys::MountWatch mounts_ = sys::MountWatch::open().valueOr({});
};

}  // namespace zemlok
