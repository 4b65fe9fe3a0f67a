// SPDX-License-Identifier: MIT
#include "lanes.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "dirindex.h"
#include "handover.h"
#include "workdir.h"

namespace zemlok {

namespace {

using Clock = std::chrono::steady_clock;

// A call running this long is taken for one its mount will not answer soon.
constexpr auto kStuckAfter = std::chrono::milliseconds(300);

// Lanes that are no mount; working directory `w` has lane kWorkDirLanes - w.
constexpr long kSwitchLane = -2;
constexpr long kUnknownMount = -1;
constexpr long kWorkDirLanes = -3;

// `path` absolute, with "." and ".." and repeated slashes taken out by
// name. Only used where every directory on the way is checked to be no link.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string p;
    for (std::size_t i = 0; i < count; ++i) p += "/" + parts[i];
    return p.empty() ? "/" : p;
}

std::string child(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// A working directory kept for the caller, and whether the watch its file
// system could have was refused (no permission to read it yet, say).
struct KeptWorkDir {
    std::optional<WorkDir> wd;
    bool unwatched = false;
};

// One look at the working directory: the first holds the current one (known
// as `path`), each later one follows it. A directory held anew goes with the
// answer, with a watch where inotify serves it (made here: both look at the
// directory's file system); one whose watch was refused goes again once the
// watch can be had.
Answer followWorkDir(KeptWorkDir& kept, const std::string& path) {
    std::optional<WorkDir>& wd = kept.wd;
    Answer a;
    a.op = Answer::Held;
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
    if (notify.ok()) a.notify = std::make_shared<sys::Fd>(std::move(notify));
    a.dir = std::make_shared<sys::Fd>(std::move(dir));
    return a;
}

}  // namespace

struct Executor::Impl : std::enable_shared_from_this<Impl> {
    struct Dir {
        explicit Dir(sys::Fd held)
            : fd(std::move(held)), mount(sys::mountIdOf(fd).valueOr(-1)), path(sys::pathOf(fd).valueOr("")) {}
        const sys::Fd fd;
        const long mount;
        const std::string path;
    };
    struct Sub {
        std::uint32_t h = 0;
        std::string name;
        long lane = kUnknownMount;
        std::vector<std::string> keys;  // watched names on the way to the target
        std::string target;             // where it leads, while watched
        std::uint64_t asked = 0;        // which ask is the latest: an older one's answer is void
    };
    struct Job {
        std::uint64_t id;
        std::uint32_t h;
        std::function<void()> run;
    };
    struct Lane {
        std::deque<Job> jobs;
        bool running = false;
        Clock::time_point since;
    };

    explicit Impl(std::function<void(Answer)> s) : sink(std::move(s)) {}

    const std::function<void(Answer)> sink;
    mutable std::mutex m;
    std::unordered_map<std::uint32_t, std::shared_ptr<Dir>> dirs;
    std::unordered_map<std::uint64_t, Sub> subs;
    std::unordered_map<long, Lane> lanes;
    // Target watches: directory -> {watch, links through it}; watch -> directory;
    // "directory/name" on the way to a target -> the links that pass there.
    sys::Fd watchSet;
    bool watcherRunning = false;
    std::unordered_map<std::string, std::pair<int, int>> watched;
    std::unordered_map<int, std::string> watchPaths;
    std::unordered_map<std::string, std::unordered_set<std::uint64_t>> keyed;
    std::mutex draining;  // one reader of the watch set at a time
    // Held from taking a link out of `reasked` to handing on its answer, and
    // by sync() around its list: whatever sync leaves out is answered before it.
    std::mutex ordering;
    std::unordered_set<std::uint64_t> reasked;  // asked again for a change, not answered yet
    sys::MountWatch mounts;
    std::vector<sys::MountPoint> table;
    std::vector<std::string> movedPoints;  // since the watcher last looked
    bool starved = false;                  // a lane has calls and no worker
    std::string told;                      // the trouble last told
    std::mutex switchMutex;                // the hand-over keeps what it complained of
    HandOver handOver;
    bool leaveCurrentDir = false;
    // Working directories; each is used by its own lane's one worker only.
    std::unordered_map<std::uint32_t, std::shared_ptr<KeptWorkDir>> workDirs;

    // The directory `h`, or null once the call `id` has been given its
    // empty answer (`op`). Called with m held.
    std::shared_ptr<Dir> dirOrEmptyAnswer(std::uint32_t h, Answer::Op op, std::uint64_t id) {
        const auto d = dirs.find(h);
        if (d != dirs.end()) return d->second;
        Answer a;
        a.op = op;
        a.id = id;
        a.error = EBADF;  // a pass in no directory has read nothing
        sink(std::move(a));
        return nullptr;
    }

    // ---- lanes (called with m held)

    void submit(long lane, Job job) {
        Lane& l = lanes[lane];
        l.jobs.push_back(std::move(job));
        if (!l.running) startWorker(lane, l);
    }

    void startWorker(long lane, Lane& l) {
        try {
            std::thread([self = shared_from_this(), lane] { self->run(lane); }).detach();
            l.running = true;
            l.since = Clock::now();
        } catch (const std::system_error& e) {
            // No thread to be had now (the account at its process limit):
            // the calls wait, retry() tries again, and the caller hears why.
            starved = true;
            tell(std::string("cannot start a thread: ") + e.code().message());
        }
    }

    // Tells the caller of a trouble, or (empty) that it is over; once per change.
    void tell(const std::string& complaint) {
        if (complaint == told) return;
        told = complaint;
        Answer a;
        a.op = Answer::Trouble;
        a.complaint = complaint;
        sink(std::move(a));
    }

    void run(long lane) {
        std::unique_lock lock(m);
        for (;;) {
            Lane& l = lanes[lane];
            if (l.jobs.empty()) {
                l.running = false;
                lanes.erase(lane);
                return;
            }
            const std::function<void()> job = std::move(l.jobs.front().run);
            l.jobs.pop_front();
            l.since = Clock::now();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    // Calls queued for nothing (cancelled, or their directory dropped) go,
    // so that a lane stuck for good holds no more than what is asked now.
    void purge(const std::function<bool(const Job&)>& dead) {
        for (auto& [key, l] : lanes) std::erase_if(l.jobs, dead);
    }

    // The mount table as it is now; the mount points that came or went since
    // the last look are kept for the watcher (called with m held).
    void refreshTable() {
        if (!mounts.ok()) mounts = sys::MountWatch::open().valueOr({});
        if (!mounts.ok() || (!table.empty() && !mounts.changed())) return;
        std::vector<sys::MountPoint> now = mounts.table().valueOr({});
        const auto key = [](const sys::MountPoint& mp) { return std::to_string(mp.id) + ' ' + mp.path; };
        std::unordered_set<std::string> before, after;
        for (const sys::MountPoint& mp : table) before.insert(key(mp));
        for (const sys::MountPoint& mp : now) after.insert(key(mp));
        // Kept only while some answer stands on watches.
        if (!table.empty() && watchSet.ok()) {
            for (const sys::MountPoint& mp : table)
                if (!after.count(key(mp))) movedPoints.push_back(mp.path);
            for (const sys::MountPoint& mp : now)
                if (!before.count(key(mp))) movedPoints.push_back(mp.path);
        }
        table = std::move(now);
    }

    long mountOf(const std::string& path) {
        refreshTable();
        if (table.empty()) return kUnknownMount;
        long best = kUnknownMount;
        std::size_t bestLen = 0;
        for (const sys::MountPoint& mp : table) {
            const bool under = mp.path == "/" || path == mp.path
                               || (path.size() > mp.path.size() && path.compare(0, mp.path.size(), mp.path) == 0
                                   && path[mp.path.size()] == '/');
            // Later lines are mounted over earlier ones at the same point.
            if (under && mp.path.size() >= bestLen) {
                best = mp.id;
                bestLen = mp.path.size();
            }
        }
        return best;
    }

    void unregister(std::uint64_t id, Sub& s) {
        for (const std::string& key : s.keys) {
            const auto it = keyed.find(key);
            if (it != keyed.end()) {
                it->second.erase(id);
                if (it->second.empty()) keyed.erase(it);
            }
            const std::string dir = key.substr(0, key.rfind('/') == 0 ? 1 : key.rfind('/'));
            const auto w = watched.find(dir);
            if (w != watched.end() && --w->second.second == 0) {
                sys::unwatch(watchSet, w->second.first);
                watchPaths.erase(w->second.first);
                watched.erase(w);
            }
        }
        s.keys.clear();
    }

    // ---- link classification

    void ask(std::uint64_t id) {
        Sub& s = subs.at(id);
        const auto d = dirs.find(s.h);
        if (d == dirs.end()) return;
        s.lane = d->second->mount;
        const std::uint64_t asked = ++s.asked;
        submit(s.lane, {id, s.h, [self = shared_from_this(), id, asked] { self->readLink(id, asked); }});
    }

    // With m held: the directory and name of link `id`, while `asked` is its
    // latest ask and its directory is still held.
    std::optional<std::pair<std::shared_ptr<Dir>, std::string>> latest(std::uint64_t id, std::uint64_t asked) {
        const auto s = subs.find(id);
        if (s == subs.end() || s->second.asked != asked) return std::nullopt;
        const auto d = dirs.find(s->second.h);
        if (d == dirs.end()) return std::nullopt;
        return std::pair{d->second, s->second.name};
    }

    // On the directory's lane: where the link leads, and so which lane stats it.
    void readLink(std::uint64_t id, std::uint64_t asked) {
        std::unique_lock lock(m);
        const auto found = latest(id, asked);
        if (!found) return;
        const auto& [dir, name] = *found;
        lock.unlock();
        const sys::Result<std::string> text = sys::linkText(dir->fd, name);
        std::string target;
        if (text.ok() && !text->empty()) target = (*text)[0] == '/' ? *text : child(dir->path, *text);
        lock.lock();
        const auto again = subs.find(id);
        if (again == subs.end() || again->second.asked != asked) return;
        if (!target.empty()) {
            const std::vector<std::string> parts = components(target);
            again->second.lane = mountOf(joined(parts, parts.size()));
        } else {
            again->second.lane = dir->mount;
        }
        submit(again->second.lane, {id, again->second.h,
                                    [self = shared_from_this(), id, asked, target] { self->stat(id, asked, target); }});
    }

    // On the target's lane: the answer, and the watches that keep it standing.
    void stat(std::uint64_t id, std::uint64_t asked, const std::string& target) {
        std::unique_lock lock(m);
        const auto found = latest(id, asked);
        if (!found) return;
        const auto& [dir, name] = *found;
        lock.unlock();

        // Standing only where every directory on the way is a plain one (no
        // link that could be re-pointed unseen) that inotify covers, and the
        // target itself is no link.
        std::vector<std::string> parts = target.empty() ? std::vector<std::string>() : components(target);
        bool standing = !parts.empty()
                        && !sys::changesUnseenByInotify(sys::Dir::open(joined(parts, parts.size() - 1)).valueOr({}))
                        && sys::kindOf(joined(parts, parts.size()), sys::Follow::No) != sys::Kind::Symlink;
        for (std::size_t i = 1; standing && i < parts.size(); ++i)
            standing = sys::kindOf(joined(parts, i), sys::Follow::No) == sys::Kind::Directory;

        // The way is watched before the target is looked at: a change after
        // the look is then always seen, and asks again.
        lock.lock();
        auto again = subs.find(id);
        if (again == subs.end() || again->second.asked != asked) return;
        unregister(id, again->second);
        if (standing) standing = watchWay(id, again->second, parts);
        lock.unlock();

        Answer a;
        a.op = Answer::Link;
        a.id = id;
        a.kind = sys::kindOf(dir->fd, name, sys::Follow::Yes);
        a.standing = standing;
        std::lock_guard inOrder(ordering);
        lock.lock();
        again = subs.find(id);
        // Asked again meanwhile: that ask answers, and this one may be stale.
        if (again == subs.end() || again->second.asked != asked) return;
        reasked.erase(id);
        lock.unlock();
        sink(std::move(a));
    }

    bool watchWay(std::uint64_t id, Sub& s, const std::vector<std::string>& parts) {
        if (!watchSet.ok()) watchSet = sys::newWatchSet().valueOr({});
        if (!watchSet.ok()) return false;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const std::string dir = joined(parts, i);
            auto w = watched.find(dir);
            if (w == watched.end()) {
                const int wd = sys::watchPath(watchSet, dir).valueOr(-1);
                if (wd < 0) {
                    unregister(id, s);
                    return false;
                }
                w = watched.emplace(dir, std::pair{wd, 0}).first;
                watchPaths[wd] = dir;
            }
            ++w->second.second;
            const std::string key = child(dir, parts[i]);
            keyed[key].insert(id);
            s.keys.push_back(key);
        }
        s.target = joined(parts, parts.size());
        if (!watcherRunning) {
            try {
                std::thread([self = shared_from_this()] { self->watch(); }).detach();
                watcherRunning = true;
            } catch (const std::system_error&) {
                unregister(id, s);
                return false;
            }
        }
        return true;
    }

    // Asks again every link whose way passes a name that changed or a mount
    // point that came or went; every standing link when events were lost.
    void drainWatches() {
        std::lock_guard one(draining);
        std::unordered_set<std::uint64_t> again;
        bool all = false;
        std::vector<std::string> moved;
        {
            std::lock_guard lock(m);
            refreshTable();
            moved.swap(movedPoints);
        }
        const sys::Status read = sys::readEvents(watchSet, [&](int wd, std::uint32_t mask, std::string_view name) {
            std::lock_guard lock(m);
            if (mask & sys::event::Overflow) {
                all = true;
                return;
            }
            const auto p = watchPaths.find(wd);
            if (p == watchPaths.end() || name.empty()) return;
            const auto k = keyed.find(child(p->second, std::string(name)));
            if (k != keyed.end()) again.insert(k->second.begin(), k->second.end());
        });
        std::lock_guard lock(m);
        if (!read.ok()) all = true;
        // A mount on the way (or taken away from it) changes what lies there.
        const auto crossed = [&moved](const std::string& target) {
            for (const std::string& p : moved)
                if (p == "/" || target == p
                    || (target.size() > p.size() && target.compare(0, p.size(), p) == 0 && target[p.size()] == '/'))
                    return true;
            return false;
        };
        if (all || !moved.empty())
            for (const auto& [id, s] : subs)
                if (!s.keys.empty() && (all || crossed(s.target))) again.insert(id);
        for (const std::uint64_t id : again) {
            const auto s = subs.find(id);
            if (s == subs.end()) continue;
            unregister(id, s->second);
            reasked.insert(id);
            ask(id);
        }
    }

    void watch() {
        for (;;) {
            (void)sys::waitReady(watchSet, mounts.fd(), -1);
            drainWatches();
        }
    }
};

Executor::Executor(std::function<void(Answer)> sink, bool leaveCurrentDir)
    : impl_(std::make_shared<Impl>(std::move(sink))) {
    impl_->leaveCurrentDir = leaveCurrentDir;
}

Executor::~Executor() = default;

void Executor::openDir(std::uint32_t h, sys::Fd fd) {
    auto dir = std::make_shared<Impl::Dir>(std::move(fd));
    std::lock_guard lock(impl_->m);
    impl_->dirs[h] = std::move(dir);
}

void Executor::closeDir(std::uint32_t h) {
    Impl& s = *impl_;
    std::lock_guard lock(s.m);
    s.dirs.erase(h);
    for (auto it = s.subs.begin(); it != s.subs.end();) {
        if (it->second.h == h) {
            s.unregister(it->first, it->second);
            s.reasked.erase(it->first);
            it = s.subs.erase(it);
        } else {
            ++it;
        }
    }
    s.purge([h](const Impl::Job& j) { return j.h == h; });
}

void Executor::classify(std::uint64_t id, std::uint32_t h, const std::string& name) {
    Impl& s = *impl_;
    std::lock_guard lock(s.m);
    Impl::Sub sub;
    sub.h = h;
    sub.name = name;
    s.subs[id] = std::move(sub);
    s.ask(id);
}

void Executor::cancel(std::uint64_t id) {
    Impl& s = *impl_;
    std::lock_guard lock(s.m);
    const auto it = s.subs.find(id);
    if (it == s.subs.end()) return;
    s.unregister(id, it->second);
    s.subs.erase(it);
    s.reasked.erase(id);
    s.purge([id](const Impl::Job& j) { return j.id == id; });
}

void Executor::sync(std::uint64_t id, std::uint32_t h) {
    Impl& s = *impl_;
    {
        std::lock_guard lock(s.m);
        if (!s.watchSet.ok()) {
            Answer none;
            none.op = Answer::Synced;
            none.id = id;
            s.sink(std::move(none));
            return;
        }
    }
    s.drainWatches();
    Answer a;
    a.op = Answer::Synced;
    a.id = id;
    std::lock_guard inOrder(s.ordering);
    {
        std::lock_guard lock(s.m);
        for (const std::uint64_t call : s.reasked) {
            const auto it = s.subs.find(call);
            if (it != s.subs.end() && it->second.h == h) a.calls.push_back(call);
        }
    }
    s.sink(std::move(a));
}

void Executor::pass(std::uint64_t id, std::uint32_t h) {
    Impl& s = *impl_;
    std::lock_guard lock(s.m);
    const std::shared_ptr<Impl::Dir> dir = s.dirOrEmptyAnswer(h, Answer::Pass, id);  // lost: reads as empty
    if (!dir) return;
    s.submit(dir->mount, {id, h, [self = impl_, id, dir] {
                              Answer a;
                              a.op = Answer::Pass;
                              a.id = id;
                              a.error = readCandidates(dir->fd, a.entries);
                              self->sink(std::move(a));
                          }});
}

void Executor::switchOver(std::uint64_t id, std::uint32_t h, const std::string& path, StatusColor c,
                          const std::string& arg) {
    Impl& s = *impl_;
    std::lock_guard lock(s.m);
    // Nothing is started from a lost directory.
    const std::shared_ptr<Impl::Dir> dir = s.dirOrEmptyAnswer(h, Answer::Switched, id);
    if (!dir) return;
    s.submit(kSwitchLane, {id, h, [self = impl_, id, dir, path, c, arg] {
                               // The very directory held, whatever its path names now.
                               const WorkDir wd = WorkDir::holdAs(sys::Dir(sys::duplicate(dir->fd).valueOr({})), path);
                               Answer a;
                               a.op = Answer::Switched;
                               a.id = id;
                               std::lock_guard one(self->switchMutex);
                               const SwitchOutcome out = self->handOver.step(c, arg, wd);
                               a.handedOver = out.result == SwitchResult::HandedOver;
                               a.touchedDirectory = out.touchedDirectory;
                               a.complaint = out.complaint;
                               self->sink(std::move(a));
                           }});
}

void Executor::refreshWorkDir(std::uint64_t id, std::uint32_t w, const std::string& path) {
    Impl& s = *impl_;
    std::lock_guard lock(s.m);
    auto& slot = s.workDirs[w];
    if (!slot) slot = std::make_shared<KeptWorkDir>();
    s.submit(kWorkDirLanes - static_cast<long>(w), {id, 0, [self = impl_, id, slot, path] {
                                                        const bool first = !slot->wd;
                                                        Answer a = followWorkDir(*slot, path);
                                                        if (first && slot->wd && self->leaveCurrentDir)
                                                            sys::leaveCurrentDirectory();
                                                        a.id = id;
                                                        self->sink(std::move(a));
                                                    }});
}

void Executor::dropWorkDir(std::uint32_t w) {
    Impl& s = *impl_;
    std::lock_guard lock(s.m);
    s.workDirs.erase(w);
}

bool Executor::starved() const {
    std::lock_guard lock(impl_->m);
    return impl_->starved;
}

void Executor::retry() {
    Impl& s = *impl_;
    std::lock_guard lock(s.m);
    if (!s.starved) return;
    s.starved = false;
    for (auto& [lane, l] : s.lanes)
        if (!l.running && !l.jobs.empty()) s.startWorker(lane, l);
    if (!s.starved) s.tell({});
}

bool Executor::stuck(std::uint64_t id) const {
    const Impl& s = *impl_;
    std::lock_guard lock(s.m);
    const auto it = s.subs.find(id);
    if (it == s.subs.end()) return false;
    const auto l = s.lanes.find(it->second.lane);
    return l != s.lanes.end() && l->second.running && Clock::now() - l->second.since > kStuckAfter;
}

}  // namespace zemlok
