// SPDX-License-Identifier: MIT
// What the symlinks of the clients' directories lead to, each asked on the
// lane of the mount it waits on: the link read on its directory's lane, its
// target looked at on the lane of the longest mount point of
// /proc/self/mountinfo that prefixes the link's text made absolute. That is
// a guess where the path leads through another symlink; a wrong guess only
// puts a call on the wrong lane, where it waits behind that lane's calls.
//
// A link whose answer nothing can change unseen is "standing": its target
// and every directory on the way to it are plain directories on file systems
// inotify covers. Those directories are watched, and a change of any name on
// the way (and any change of the mount table) asks the link again and sends
// the new answer unasked, so that the client need not ask every second.
//
// Bounds: queued calls at most one per link asked about; a dropped
// directory's links go with it.
#pragma once

#include <memory>

#include "dirs.h"
#include "lanes.h"
#include "server.h"

namespace zemlok::lookout {

class Links {
public:
    // Both shared with the jobs and the watcher, which may outlive this.
    Links(std::shared_ptr<Lanes> lanes, std::shared_ptr<const Dirs> dirs);
    ~Links();
    Links(const Links&) = delete;
    Links& operator=(const Links&) = delete;

    // Answers LinkKind to `reply`, and again unasked while it stands, until cancel(id).
    void classify(const Classify& c, const Server::Reply& reply);
    void cancel(CallId id);
    // Takes in every change seen on the way to a standing link so far, and
    // answers Synced: which links of `dir` are being asked again for one.
    void sync(const Sync& s, const Server::Reply& reply);
    // The directory is dropped: so are its links.
    void dropDir(DirId dir);
    // Whether the link `id` waits on a lane that does not answer.
    bool stuck(CallId id) const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;  // shared with the jobs and the watcher thread
};

}  // namespace zemlok::lookout
