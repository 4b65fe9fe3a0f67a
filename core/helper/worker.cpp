// SPDX-License-Identifier: MIT
#include "worker.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "../deadline/markerhead.h"
#include "../dirindex.h"
#include "../handover.h"
#include "../lookout/client.h"
#include "../lookout/inprocess.h"
#include "../lookout/links.h"
#include "../workdir.h"

namespace zemlok::helper {

using namespace lookout;

namespace {

// Lanes that are no mount; working directory `w` has lane kWorkDirLanes - w.
constexpr Lanes::Key kSwitchLane = -2;
constexpr Lanes::Key kWorkDirLanes = -3;

// A working directory kept for the client, and whether the watch its file
// system could have was refused (no permission to read it yet, say).
struct KeptWorkDir {
    std::optional<WorkDir> wd;
    bool unwatched = false;
};

// A watch of the names in the directory above `path`, where it leads to
// `held` now: its name's removal, a rename or a directory made there is told
// at once, so that the window need not look at the path to know it still
// leads there. None where inotify does not serve the directory above, or the
// path no longer leads to `held` (changed before the watch was made: then
// the window looks, and has a watch with the next directory held).
sys::Fd watchAbove(const std::string& path, const sys::Dir& held) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return {};
    const sys::Dir above = sys::Dir::open(slash == 0 ? "/" : path.substr(0, slash)).valueOr({});
    if (!above.ok() || sys::changesUnseenByInotify(above)) return {};
    sys::Fd names = sys::watchNames(above).valueOr({});
    if (!sys::sameDirectory(sys::Dir::open(path).valueOr({}), held)) return {};
    return names;
}

// One look at the working directory: the first holds the current one (known
// as `path`), each later one follows it. A directory held anew goes with the
// answer, with a watch where inotify serves it (made here: both look at the
// directory's file system) and one of its name in the directory above; one
// whose watch was refused goes again once the watch can be had.
Held followWorkDir(KeptWorkDir& kept, const std::string& path) {
    std::optional<WorkDir>& wd = kept.wd;
    Held a;
    if (wd) {
        a.changed = wd->refresh();
    } else {
        a.changed = true;
        if (sys::Result<WorkDir> held = WorkDir::holdCurrent(path); held.ok()) {
            wd.emplace(std::move(held).value());
            // Started in a directory deleted already: let go of it at once.
            if (sys::stateOf(wd->dir()).valueOr({}).deleted) wd->refresh();
        } else {
            a.complaint = std::strerror(held.error());
        }
    }
    if (wd) {
        a.lost = static_cast<std::uint8_t>(wd->lost());
        a.lostSince = wd->lostSince();
    }
    if (!wd || !wd->ok() || (!a.changed && !kept.unwatched)) return a;
    sys::Fd dir = sys::duplicate(wd->dir()).valueOr({});
    if (!dir.ok()) return a;
    sys::Fd notify;
    kept.unwatched = false;
    if (!sys::changesUnseenByInotify(dir)) {
        notify = sys::watchDirectory(dir).valueOr({});
        kept.unwatched = !notify.ok();
        if (kept.unwatched && !a.changed) return a;
    }
    a.changed = true;
    if (notify.ok()) {
        a.notify = std::make_shared<sys::Fd>(std::move(notify));
        if (sys::Fd names = watchAbove(path, wd->dir()); names.ok())
            a.names = std::make_shared<sys::Fd>(std::move(names));
    }
    a.dir = std::make_shared<sys::Fd>(std::move(dir));
    return a;
}

template <class... F>
struct Cases : F... {
    using F::operator()...;
};
template <class... F>
Cases(F...) -> Cases<F...>;

}  // namespace

// Where unasked answers go; shared with the lanes, which may outlive the worker.
struct TroubleSink {
    std::mutex m;
    Server::Reply to;
    void operator()(const std::string& complaint) {
        std::lock_guard lock(m);
        if (to) to(Trouble{complaint});
    }
};

struct Worker::Impl {
    explicit Impl(bool leave)
        : trouble(std::make_shared<TroubleSink>()),
          lanes(std::make_shared<Lanes>([t = trouble](const std::string& complaint) { (*t)(complaint); })),
          dirs(std::make_shared<Dirs>()),
          links(lanes, dirs),
          leaveCurrentDir(leave) {}

    const std::shared_ptr<TroubleSink> trouble;
    const std::shared_ptr<Lanes> lanes;
    const std::shared_ptr<Dirs> dirs;
    Links links;
    const bool leaveCurrentDir;
    std::mutex switchMutex;  // one step at a time: the hand-over keeps what it complained of
    HandOver handOver;
    std::shared_ptr<Worker> stepLinks;  // made at the first step
    // Working directories; each is used by its own lane's one worker only.
    std::mutex workDirMutex;
    std::unordered_map<std::uint32_t, std::shared_ptr<KeptWorkDir>> workDirs;
};

std::shared_ptr<Worker> Worker::make(bool leaveCurrentDir) {
    return std::shared_ptr<Worker>(new Worker(leaveCurrentDir));
}

Worker::Worker(bool leaveCurrentDir) : impl_(std::make_shared<Impl>(leaveCurrentDir)) {}

Worker::~Worker() = default;

void Worker::handle(Request r, const Reply& reply) {
    Impl& s = *impl_;
    std::visit(
        Cases{
            [&](OpenDir& o) {
                if (o.fd) s.dirs->put(o.dir, std::move(*o.fd));
            },
            [&](const CloseDir& c) {
                s.dirs->drop(c.dir);
                s.links.dropDir(c.dir);
                s.lanes->purgeDir(c.dir);
            },
            [&](const Classify& c) { s.links.classify(c, reply); },
            [&](const Cancel& c) {
                s.links.cancel(c.id);
                s.lanes->purgeCall(c.id);
            },
            [&](const Sync& y) { s.links.sync(y, reply); },
            [&](const Pass& p) {
                const std::shared_ptr<const HeldDir> dir = s.dirs->find(p.dir);
                // A pass in no directory (lost) has read nothing.
                if (!dir) return reply(Listing{p.id, EBADF, {}});
                s.lanes->submit(dir->mount, p.id, p.dir, [dir, id = p.id, reply] {
                    Listing a{id, 0, {}};
                    a.error = readCandidates(dir->fd, a.entries);
                    reply(std::move(a));
                });
            },
            [&](const ReadMarkers& r) {
                const std::shared_ptr<const HeldDir> dir = s.dirs->find(r.dir);
                // None read in a lost directory: each keeps what it was.
                if (!dir) return reply(MarkerHeads{r.id, {}});
                s.lanes->submit(dir->mount, r.id, r.dir, [dir, r, reply] {
                    MarkerHeads a{r.id, {}};
                    a.heads.reserve(r.names.size());
                    for (const auto& [name, known] : r.names)
                        a.heads.push_back(deadline::readMarkerHead(dir->fd, name, known));
                    reply(std::move(a));
                });
            },
            [&](const Switch& w) {
                const std::shared_ptr<const HeldDir> dir = s.dirs->find(w.dir);
                // Nothing is started from a lost directory.
                if (!dir) return reply(Switched{w.id, false, false, {}});
                s.lanes->submit(kSwitchLane, w.id, w.dir, [impl = impl_, dir, w, reply] {
                    // The very directory held, whatever its path names now.
                    const WorkDir wd = WorkDir::holdAs(sys::Dir(sys::duplicate(dir->fd).valueOr({})), w.path);
                    std::lock_guard one(impl->switchMutex);
                    // The step asks about links as a client does, on lanes of
                    // its own: its call is then the one that runs on a mount
                    // that stops answering, told stuck at once, never queued
                    // behind a client's call there (nor a client's behind it).
                    if (!impl->stepLinks) impl->stepLinks = Worker::make(false);
                    Lookout links(std::make_unique<InProcessTransport>(impl->stepLinks));
                    const SwitchOutcome out = impl->handOver.step(w.level, w.arg, wd, links);
                    reply(Switched{w.id, out.result == SwitchResult::HandedOver, out.touchedDirectory, out.complaint});
                });
            },
            [&](const FollowWorkDir& f) {
                std::shared_ptr<KeptWorkDir> slot;
                {
                    std::lock_guard lock(s.workDirMutex);
                    auto& kept = s.workDirs[f.workDir];
                    if (!kept) kept = std::make_shared<KeptWorkDir>();
                    slot = kept;
                }
                s.lanes->submit(kWorkDirLanes - static_cast<Lanes::Key>(f.workDir), f.id, 0,
                                [slot, f, leave = s.leaveCurrentDir, reply] {
                                    const bool first = !slot->wd;
                                    Held a = followWorkDir(*slot, f.path);
                                    if (first && slot->wd && leave) sys::leaveCurrentDirectory();
                                    a.id = f.id;
                                    reply(std::move(a));
                                });
            },
            [&](const DropWorkDir& d) {
                std::lock_guard lock(s.workDirMutex);
                s.workDirs.erase(d.workDir);
            },
        },
        r);
}

void Worker::tellTroubleTo(Reply to) {
    std::lock_guard lock(impl_->trouble->m);
    impl_->trouble->to = std::move(to);
}

bool Worker::starved() const { return impl_->lanes->starved(); }

void Worker::retry() { impl_->lanes->retry(); }

bool Worker::stuck(CallId id) const { return impl_->links.stuck(id); }

}  // namespace zemlok::helper
