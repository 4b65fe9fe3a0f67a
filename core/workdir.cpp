// SPDX-License-Identifier: MIT
#include "workdir.h"

#include <cerrno>
#include <system_error>

namespace zemlok {

WorkDir::WorkDir(sys::Dir dir, std::string path) : dir_(std::move(dir)), path_(std::move(path)) {
    owner_ = sys::stateOf(dir_).owner;
}

WorkDir WorkDir::holdCurrent(std::string path) {
    sys::Dir here(".");
    if (!here.ok()) throw std::system_error(errno, std::generic_category(), "cannot hold the current directory");
    return WorkDir(std::move(here), std::move(path));
}

WorkDir WorkDir::hold(std::string path) {
    sys::Dir dir(path);
    return WorkDir(std::move(dir), std::move(path));
}

WorkDir WorkDir::holdAs(const std::string& at, std::string path) {
    sys::Dir dir(at);
    return WorkDir(std::move(dir), std::move(path));
}

bool WorkDir::refresh() {
    bool changed = false;
    if (dir_.ok()) {
        const sys::DirState now = sys::stateOf(dir_);
        if (now.ok && !now.deleted) return mounts_.changed() && followMount();
        dir_ = sys::Dir();
        changed = true;
    }
    return adopt(sys::Dir(path_)) || changed;
}

bool WorkDir::adopt(sys::Dir candidate) {
    const sys::DirState found = sys::stateOf(candidate);
    if (!found.ok || found.deleted || found.owner != owner_) return false;
    dir_ = std::move(candidate);
    return true;
}

bool WorkDir::followMount() {
    sys::Dir there(path_);
    if (!there.ok() || sys::sameDirectory(there, dir_)) return false;
    // Covered, the held directory is still where the path leads under the
    // mount, and the kernel still names it by the path; moved away, it has
    // a name of its own. Its own file system unmounted, it is nowhere.
    const bool covered = sys::pathOf(dir_) == (path_.empty() ? "/" : path_);
    if (!covered && !sys::mountGone(dir_)) return false;
    return adopt(std::move(there));
}

}  // namespace zemlok
