// SPDX-License-Identifier: MIT
#include "workdir.h"

#include <cerrno>
#include <chrono>

namespace zemlok {

WorkDir::WorkDir(sys::Dir dir, std::string path) : dir_(std::move(dir)), path_(std::move(path)) {
    if (const sys::Result<sys::FileInfo> info = sys::infoOf(dir_); info.ok()) {
        owner_ = info->owner;
        first_ = {info->device, info->inode};
    }
}

sys::Result<WorkDir> WorkDir::holdCurrent(std::string path) {
    sys::Result<sys::Dir> here = sys::Dir::open(".");
    if (!here.ok() && here.error() == EACCES) here = sys::Dir::open("/proc/self/cwd");
    if (!here.ok()) return sys::Error(here.error(), "cannot hold " + path);
    return WorkDir(std::move(here).value(), std::move(path));
}

WorkDir WorkDir::hold(std::string path) {
    sys::Dir dir = sys::Dir::open(path).valueOr({});
    return WorkDir(std::move(dir), std::move(path));
}

WorkDir WorkDir::holdAs(sys::Dir dir, std::string path) { return WorkDir(std::move(dir), std::move(path)); }

bool WorkDir::refresh() {
    if (!dir_.ok()) return adoptAtPath();
    const sys::Result<sys::DirState> now = sys::stateOf(dir_);
    if (now.ok() && !now->deleted) return mounts_.changed() && followMount();
    // A share that went away may leave a descriptor that fails every call.
    letGo(sys::mountGone(dir_) ? Lost::Unmounted : Lost::Deleted);
    adoptAtPath();
    return true;
}

void WorkDir::letGo(Lost why) {
    dir_ = sys::Dir();
    lost_ = why;
    lostSince_ =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    below_ = sys::Dir();
    if (why != Lost::Unmounted) return;
    sys::Dir there = sys::Dir::open(path_).valueOr({});
    // What the share had covered is the directory this one began in: it is
    // followed again, as before the share came.
    const sys::Result<sys::FileInfo> info = sys::infoOf(there);
    if (info.ok() && info->device == first_.first && info->inode == first_.second && adopt(std::move(there))) return;
    below_ = std::move(there);
}

bool WorkDir::adoptAtPath() {
    sys::Dir there = sys::Dir::open(path_).valueOr({});
    if (below_.ok() && sys::sameDirectory(there, below_)) return false;
    return adopt(std::move(there));
}

bool WorkDir::adopt(sys::Dir candidate) {
    const sys::Result<sys::DirState> found = sys::stateOf(candidate);
    if (!found.ok() || found->deleted || found->owner != owner_) return false;
    dir_ = std::move(candidate);
    lost_ = Lost::No;
    below_ = sys::Dir();
    return true;
}

bool WorkDir::followMount() {
    sys::Dir there = sys::Dir::open(path_).valueOr({});
    if (!there.ok() || sys::sameDirectory(there, dir_)) return false;
    // Covered, the held directory is still where the path leads under the
    // mount, and the kernel still names it by the path; moved away, it has
    // a name of its own. Its own file system unmounted, it is nowhere.
    const bool covered = sys::pathOf(dir_).valueOr("") == (path_.empty() ? "/" : path_);
    if (covered) return adopt(std::move(there));
    if (!sys::mountGone(dir_)) return false;
    letGo(Lost::Unmounted);
    return true;
}

}  // namespace zemlok
