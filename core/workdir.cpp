// SPDX-License-Identifier: MIT
#include "workdir.h"

#include <sys/stat.h>  // the mode bits' names only: every call goes through the door

#include <chrono>

namespace zemlok {

namespace {

// Writable by every account, and no sticky bit keeps them off each other's
// entries: anyone could slip markers or a companion in.
bool openToAll(unsigned mode) { return (mode & S_IWOTH) != 0 && (mode & S_ISVTX) == 0; }

}  // namespace

WorkDir::WorkDir(sys::Dir dir, std::string path) : dir_(std::move(dir)), path_(std::move(path)) {
    if (const sys::Result<sys::FileInfo> info = sys::infoOf(dir_); info.ok()) {
        owner_ = info->owner;
        firstOpen_ = openToAll(info->mode);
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
    if (now.ok() && !now->deleted) return followPath();
    // A share that went away may leave a descriptor that fails every call.
    letGo(sys::mountGone(dir_) ? Lost::Unmounted : Lost::Deleted);
    adoptAtPath();
    return true;
}

bool WorkDir::followPath() {
    const AtPath there = lookAtPath();
    if (there.tellsNothing() || sys::sameDirectory(there.dir, dir_)) return false;
    // Its own file system unmounted, the held directory is nowhere; still
    // alive, it was moved away or covered, and the path says what counts now.
    if (sys::mountGone(dir_)) {
        letGo(Lost::Unmounted);
        return true;
    }
    letGo(Lost::Elsewhere);
    adoptAtPath();
    return true;
}

WorkDir::AtPath WorkDir::lookAtPath() const {
    sys::Result<sys::Dir> there = sys::Dir::open(path_);
    if (!there.ok()) return {{}, there.error()};
    return {std::move(there).value(), 0};
}

void WorkDir::lostTo(Lost why) {
    if (lost_ == why) return;
    lost_ = why;
    lostSince_ =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void WorkDir::letGo(Lost why) {
    dir_ = sys::Dir();
    lost_ = Lost::No;
    lostTo(why);
    below_ = sys::Dir();
    if (why != Lost::Unmounted) return;
    sys::Dir there = lookAtPath().dir;
    // What the share had covered is the directory this one began in: it is
    // followed again, as before the share came.
    const sys::Result<sys::FileInfo> info = sys::infoOf(there);
    if (info.ok() && info->device == first_.first && info->inode == first_.second && refusal(there) == Lost::No) {
        dir_ = std::move(there);
        lost_ = Lost::No;
        return;
    }
    below_ = std::move(there);
}

WorkDir::Lost WorkDir::refusal(const sys::Dir& candidate) const {
    const sys::Result<sys::DirState> found = sys::stateOf(candidate);
    // Gone again since the lookup: whatever was said stands.
    if (!found.ok() || found->deleted) return lost_ == Lost::No ? Lost::Deleted : lost_;
    if (found->owner != owner_) return Lost::Foreign;
    if (!firstOpen_ && openToAll(found->mode)) return Lost::Open;
    return Lost::No;
}

bool WorkDir::adoptAtPath() {
    AtPath there = lookAtPath();
    if (there.tellsNothing()) return false;
    if (!there.dir.ok()) {
        // Nothing there now: a refusal said of what was there no longer holds.
        if (lost_ == Lost::Foreign || lost_ == Lost::Open) lostTo(Lost::Elsewhere);
        return false;
    }
    if (below_.ok() && sys::sameDirectory(there.dir, below_)) return false;
    if (const Lost no = refusal(there.dir); no != Lost::No) {
        lostTo(no);
        return false;
    }
    dir_ = std::move(there.dir);
    lost_ = Lost::No;
    below_ = sys::Dir();
    return true;
}

}  // namespace zemlok
