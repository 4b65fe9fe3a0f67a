// SPDX-License-Identifier: MIT
#include "links.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zemlok::lookout {

namespace {

// The least time between two reads of the watches on links' ways.
constexpr std::chrono::milliseconds kPace{50};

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

bool under(const std::string& path, const std::string& point) {
    return point == "/" || path == point
           || (path.size() > point.size() && path.compare(0, point.size(), point) == 0 && path[point.size()] == '/');
}

}  // namespace

struct Links::Impl : std::enable_shared_from_this<Impl> {
    struct Sub {
        DirId dir = 0;
        std::string name;
        Server::Reply reply;
        Lanes::Key lane = Lanes::kUnknownMount;
        std::vector<std::string> keys;  // watched names on the way to the target
        std::string target;             // where it leads, while watched
        std::uint64_t asked = 0;        // which ask is the latest: an older one's answer is void
    };

    Impl(std::shared_ptr<Lanes> l, std::shared_ptr<const Dirs> d) : lanes(std::move(l)), dirs(std::move(d)) {}

    const std::shared_ptr<Lanes> lanes;
    const std::shared_ptr<const Dirs> dirs;
    mutable std::mutex m;
    std::unordered_map<CallId, Sub> subs;
    // Target watches: directory -> {watch, links through it}; watch -> directory;
    // "directory/name" on the way to a target -> the links that pass there.
    sys::Fd watchSet;
    bool watcherRunning = false;
    std::unordered_map<std::string, std::pair<int, int>> watched;
    std::unordered_map<int, std::string> watchPaths;
    std::unordered_map<std::string, std::unordered_set<CallId>> keyed;
    std::mutex draining;  // one reader of the watch set at a time
    // Held from taking a link out of `reasked` to handing on its answer, and
    // by sync() around its list: whatever sync leaves out is answered before it.
    std::mutex ordering;
    std::unordered_set<CallId> reasked;  // asked again for a change, not answered yet
    sys::MountWatch mounts;
    std::vector<sys::MountPoint> table;
    std::vector<std::string> movedPoints;  // since the watcher last looked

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

    Lanes::Key mountOf(const std::string& path) {
        refreshTable();
        Lanes::Key best = Lanes::kUnknownMount;
        std::size_t bestLen = 0;
        for (const sys::MountPoint& mp : table) {
            // Later lines are mounted over earlier ones at the same point.
            if (under(path, mp.path) && mp.path.size() >= bestLen) {
                best = mp.id;
                bestLen = mp.path.size();
            }
        }
        return best;
    }

    void unregister(CallId id, Sub& s) {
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

    // With m held.
    void ask(CallId id) {
        Sub& s = subs.at(id);
        const std::shared_ptr<const HeldDir> dir = dirs->find(s.dir);
        if (!dir) return;
        s.lane = dir->mount;
        const std::uint64_t asked = ++s.asked;
        lanes->submit(s.lane, id, s.dir, [self = shared_from_this(), id, asked] { self->readLink(id, asked); });
    }

    // With m held: the directory and name of link `id`, while `asked` is its
    // latest ask and its directory is still held.
    std::optional<std::pair<std::shared_ptr<const HeldDir>, std::string>> latest(CallId id, std::uint64_t asked) {
        const auto s = subs.find(id);
        if (s == subs.end() || s->second.asked != asked) return std::nullopt;
        std::shared_ptr<const HeldDir> dir = dirs->find(s->second.dir);
        if (!dir) return std::nullopt;
        return std::pair{std::move(dir), s->second.name};
    }

    // On the directory's lane: where the link leads, and so which lane stats it.
    void readLink(CallId id, std::uint64_t asked) {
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
        lanes->submit(again->second.lane, id, again->second.dir,
                      [self = shared_from_this(), id, asked, target] { self->stat(id, asked, target); });
    }

    // On the target's lane: the answer, and the watches that keep it standing.
    void stat(CallId id, std::uint64_t asked, const std::string& target) {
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

        LinkKind a{id, sys::kindOf(dir->fd, name, sys::Follow::Yes), standing};
        std::lock_guard inOrder(ordering);
        lock.lock();
        again = subs.find(id);
        // Asked again meanwhile: that ask answers, and this one may be stale.
        if (again == subs.end() || again->second.asked != asked) return;
        reasked.erase(id);
        const Server::Reply reply = again->second.reply;
        lock.unlock();
        reply(a);
    }

    bool watchWay(CallId id, Sub& s, const std::vector<std::string>& parts) {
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
        std::unordered_set<CallId> again;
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
                if (under(target, p)) return true;
            return false;
        };
        if (all || !moved.empty())
            for (const auto& [id, s] : subs)
                if (!s.keys.empty() && (all || crossed(s.target))) again.insert(id);
        for (const CallId id : again) {
            const auto s = subs.find(id);
            if (s == subs.end()) continue;
            unregister(id, s->second);
            reasked.insert(id);
            ask(id);
        }
    }

    void watch() {
        for (;;) {
            // A wait that fails (never, with descriptors of our own) must
            // not spin: the next look comes a second later.
            if (!sys::waitReady(watchSet, mounts.fd(), -1).ok()) std::this_thread::sleep_for(std::chrono::seconds(1));
            drainWatches();
            // Events that keep coming (another account's storm in a
            // directory on a link's way) are read in batches, not one wake
            // each: what comes meanwhile waits this long, as the tag's own
            // directory's events do.
            std::this_thread::sleep_for(kPace);
        }
    }
};

Links::Links(std::shared_ptr<Lanes> lanes, std::shared_ptr<const Dirs> dirs)
    : impl_(std::make_shared<Impl>(std::move(lanes), std::move(dirs))) {}

Links::~Links() = default;

void Links::classify(const Classify& c, const Server::Reply& reply) {
    Impl& s = *impl_;
    std::lock_guard lock(s.m);
    Impl::Sub sub;
    sub.dir = c.dir;
    sub.name = c.name;
    sub.reply = reply;
    s.subs[c.id] = std::move(sub);
    s.ask(c.id);
}

void Links::cancel(CallId id) {
    Impl& s = *impl_;
    std::lock_guard lock(s.m);
    const auto it = s.subs.find(id);
    if (it == s.subs.end()) return;
    s.unregister(id, it->second);
    s.subs.erase(it);
    s.reasked.erase(id);
    s.lanes->purgeCall(id);
}

void Links::sync(const Sync& req, const Server::Reply& reply) {
    Impl& s = *impl_;
    Synced a{req.id, {}};
    bool watching = false;
    {
        std::lock_guard lock(s.m);
        watching = s.watchSet.ok();
    }
    if (watching) s.drainWatches();
    std::lock_guard inOrder(s.ordering);
    {
        std::lock_guard lock(s.m);
        for (const CallId call : s.reasked) {
            const auto it = s.subs.find(call);
            if (it != s.subs.end() && it->second.dir == req.dir) a.calls.push_back(call);
        }
    }
    reply(std::move(a));
}

void Links::dropDir(DirId dir) {
    Impl& s = *impl_;
    std::lock_guard lock(s.m);
    for (auto it = s.subs.begin(); it != s.subs.end();) {
        if (it->second.dir == dir) {
            s.unregister(it->first, it->second);
            s.reasked.erase(it->first);
            it = s.subs.erase(it);
        } else {
            ++it;
        }
    }
}

bool Links::stuck(CallId id) const {
    Lanes::Key lane;
    {
        std::lock_guard lock(impl_->m);
        const auto it = impl_->subs.find(id);
        if (it == impl_->subs.end()) return false;
        lane = it->second.lane;
    }
    return impl_->lanes->stuck(lane);
}

}  // namespace zemlok::lookout
