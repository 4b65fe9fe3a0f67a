// SPDX-License-Identifier: MIT
// The calls that can block on a file system, run on lanes: one lane per
// mount, each with at most one worker thread, which starts when the lane has
// work and ends when it has none. A mount that stops answering holds its one
// worker and the calls queued behind it, and no other lane waits for it.
//
// Which mount a call waits on is told without touching any file system: a
// directory's own mount from /proc/self/fdinfo, a link's target by the
// longest mount point of /proc/self/mountinfo that prefixes the link's text
// made absolute. That is a guess where the path leads through another
// symlink; a wrong guess only puts a call on the wrong lane, where it waits
// behind that lane's calls.
//
// A link whose answer nothing can change unseen is "standing": its target
// and every directory on the way to it are plain directories on file systems
// inotify covers. Those directories are watched, and a change of any name on
// the way (and any change of the mount table) asks the link again and sends
// the new answer unasked, so that the caller need not ask every second.
//
// Bounds: one worker per lane (lanes are mounts), queued calls at most one
// per link and directory asked about, and a dropped directory's queued calls
// go with it; its descriptor is closed once no running call uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "status.h"
#include "sys.h"

namespace zemlok {

struct Answer {
    enum Op : std::uint8_t { Link = 1, Pass, Switched, Synced, Held, Trouble };
    Op op = Link;
    std::uint64_t id = 0;
    // Link: what the link leads to, and whether the answer stands until an
    // answer of the same id says otherwise.
    sys::Kind kind = sys::Kind::Missing;
    bool standing = false;
    // Pass: the candidate entries with their types, and why the directory
    // could not be listed (an errno; 0 when it was read). An unlisted one
    // still gives the signal files that a lookup by name finds.
    int error = 0;
    std::vector<std::pair<std::string, sys::Kind>> entries;
    // Synced: the links of the directory asked again for a change on their
    // way whose answers have not come yet.
    std::vector<std::uint64_t> calls;
    // Trouble (unasked, id 0): a worker thread could not be started, and
    // calls wait until one can (`complaint` says why), or, with an empty
    // complaint, the trouble is over.
    // Switched: whether the hand-over took place, and the complaint if any.
    bool handedOver = false;
    bool touchedDirectory = false;  // it wrote or removed signals there
    std::string complaint;
    // Held: whether another directory is held now (always so in the first
    // answer; `complaint` says why none could be held then). With it, the
    // directory (null: none) and an inotify descriptor that watches it (null
    // where inotify cannot serve it). Shared, since answers are copied on
    // their way: closed with the last copy, or taken over with release().
    bool changed = false;
    // Held: why no directory is held now (WorkDir::Lost), and since when
    // (seconds since the epoch).
    std::uint8_t lost = 0;
    std::int64_t lostSince = 0;
    std::shared_ptr<sys::Fd> dir;
    std::shared_ptr<sys::Fd> notify;
};

class Executor {
public:
    // `sink` gets every answer, on a worker thread. `leaveCurrentDir`: once
    // a working directory has been held, the process leaves its current one
    // (the lookout's helper, which stays there only to hold it).
    explicit Executor(std::function<void(Answer)> sink, bool leaveCurrentDir = false);
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Takes the descriptor `fd` of a directory as handle `h`.
    void openDir(std::uint32_t h, sys::Fd fd);
    // Drops it, with every call queued on it.
    void closeDir(std::uint32_t h);
    // What the link `name` in directory `h` leads to; standing answers are
    // followed until cancel(id).
    void classify(std::uint64_t id, std::uint32_t h, const std::string& name);
    void cancel(std::uint64_t id);
    // Takes in every change seen on the way to a standing link so far, and
    // answers which links of directory `h` are being asked again for one:
    // after it, the answers to come are all that is owed.
    void sync(std::uint64_t id, std::uint32_t h);
    // One read of the whole directory `h`.
    void pass(std::uint64_t id, std::uint32_t h);
    // One hand-over step (HandOver::step) in directory `h`, known as `path`.
    void switchOver(std::uint64_t id, std::uint32_t h, const std::string& path, StatusColor c, const std::string& arg);
    // The working directory `w` (a WorkDir kept here): the first call holds
    // the process's current directory, known as `path`; each later one is a
    // WorkDir::refresh(). Answered Held; one at a time, on a lane of its own.
    void refreshWorkDir(std::uint64_t id, std::uint32_t w, const std::string& path);
    void dropWorkDir(std::uint32_t w);
    // Whether a lane has calls but no worker thread, since none could be
    // started; retry() tries again (call it about once a second meanwhile).
    bool starved() const;
    void retry();
    // Whether the call `id` waits on a lane whose running call has not
    // answered for a while (its mount does not answer).
    bool stuck(std::uint64_t id) const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace zemlok
