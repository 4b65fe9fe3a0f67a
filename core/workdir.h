// SPDX-License-Identifier: MIT
// The working directory, held open from the first show. Every read, write,
// removal and start goes through the held descriptor, never through the path:
// a directory that another user renames away and replaces cannot slip a
// program or markers of theirs under us, and a path longer than the kernel's
// path limit still works. The path is what the jobs write to, though, so the
// held directory is the one watched only while the path leads to it.
#pragma once

#include <cerrno>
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
        Elsewhere,  // alive, but the path leads to nothing (moved away, or a file put there)
        Foreign,    // the path leads to a directory of another account
        Open,       // the path leads to one that every account may write (no sticky bit)
    };

    bool ok() const { return dir_.ok(); }
    Lost lost() const { return lost_; }
    // When it was lost (seconds since the epoch).
    std::int64_t lostSince() const { return lostSince_; }
    const sys::Dir& dir() const { return dir_; }
    const std::string& path() const { return path_; }

    // Called whenever the directory or the path may have changed (the
    // lookout calls it). The path is the contract: the held directory stays
    // the one watched while it lives and the path leads to it. Once it has
    // been deleted, or the path leads elsewhere (renamed away, replaced,
    // mounted over), it is let go, and the directory at the path, now and at
    // each later call, is adopted only when the first one's owner owns it
    // and it is not writable by every account without the sticky bit, unless
    // the first one was too. Until then ok() is false and lost() says why:
    // nothing is found in it and nothing is started.
    //
    // A file system unmounted from under the held directory leaves it
    // behind: it is let go (Lost::Unmounted), and the directory it had
    // covered is not adopted, since the tag would show an empty mount point
    // as a calm "no markers", unless that is the directory first held (a
    // share mounted over the tag's own directory and taken away again);
    // whatever is mounted there next is. A path that cannot be looked up
    // for another reason than its absence (a component we may not search,
    // longer than the kernel takes) tells nothing, and changes nothing.
    //
    // True when the held directory changed (let go, or another one adopted),
    // so that whatever was learned of the old one is dropped. May wait as
    // long as the file system at the path answers: the window has the
    // lookout call it (lookout/client.h).
    bool refresh();

private:
    WorkDir(sys::Dir dir, std::string path);
    // What the path leads to: a directory, or nothing (the errno of a
    // lookup that tells that nothing is there, or of one that tells nothing).
    struct AtPath {
        sys::Dir dir;
        int error = 0;
        bool tellsNothing() const { return !dir.ok() && error != ENOENT && error != ENOTDIR; }
    };
    AtPath lookAtPath() const;
    // Why `candidate` may not be adopted (Lost::No: it may).
    Lost refusal(const sys::Dir& candidate) const;
    // Takes what the path leads to when it may be adopted; otherwise says
    // why it was not. True when it was taken.
    bool adoptAtPath();
    bool followPath();
    void letGo(Lost why);
    void lostTo(Lost why);

    sys::Dir dir_;
    Lost lost_ = Lost::No;
    std::int64_t lostSince_ = 0;
    sys::Dir below_;  // after an unmount: what the path showed then, never adopted
    std::pair<unsigned long long, unsigned long long> first_{};  // the first directory held: device, inode
    std::string path_;
    unsigned owner_ = 0;
    bool firstOpen_ = false;  // the first directory was writable by every account, without the sticky bit
};

}  // namespace zemlok
