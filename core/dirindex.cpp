// SPDX-License-Identifier: MIT
#include "dirindex.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <tuple>

#include "ascii.h"
#include "deadline/content.h"
#include "entryrules.h"
#include "handover.h"
#include "markers.h"

namespace zemlok {

namespace {

// Keeps the directory's candidate entries in tables and answers questions about level, names and
// companions from them. Entries come in by a full pass or by single events, and both ways go
// through put() and erase(), which keep the tables, the links, the known versions and the
// deadlines in step. The lookout's listings and marker heads are first parked by its callbacks and
// applied by a later step, so no callback changes a table. update() runs the steps in the order
// they depend on: events, a due pass, links, heads, deadlines.
bool isMarker(Role r) { return r != Role::Signal && r != Role::Companion; }

// Anything neither missed nor late gives InfoBk, the value from which judgeDeadlines() starts its
// search for the highest level.
StatusColor levelOf(deadline::Lateness l) {
    return l == deadline::Lateness::Missed ? color::Alert
           : l == deadline::Lateness::Late ? color::Warning
                                           : color::InfoBk;
}

}  // namespace

std::optional<Role> candidateRole(std::string_view name) {
    // Every candidate ends in '.' and three letters: most names fail here.
    if (name.size() < 4 || name[name.size() - 4] != '.') return std::nullopt;
    // For "backup.Grn", 10 bytes long, the dot is at index 6 and the extension is the last three
    // bytes, "Grn".
    const std::string_view ext = name.substr(name.size() - 3);
    if (equalIgnoringAsciiCase(ext, "Eop")) return Role::Signal;
    if (equalIgnoringAsciiCase(ext, "Exe")) return Role::Companion;
    const StatusColor level = markerLevel(name);
    // The position in kLevels becomes the Role, so kLevels and the first four Roles must keep the
    // same order; markers_ is indexed by the same number.
    for (int i = 0; i < 4; ++i)
        if (level == kLevels[i]) return static_cast<Role>(i);
    return std::nullopt;
}

int readCandidates(sys::FdRef dir, std::vector<std::pair<std::string, sys::Kind>>& entries) {
    const sys::Status listed = sys::forEachEntry(dir, [&](std::string_view name, sys::Kind kind) {
        if (!candidateRole(name)) return;
        std::string n(name);
        if (kind == sys::Kind::Unknown) kind = sys::kindOf(dir, n, sys::Follow::No);
        if (kind != sys::Kind::Missing) entries.emplace_back(std::move(n), kind);  // else gone since the listing
    });
    if (listed.ok()) return 0;
    // A listing that fails partway may already have appended one of these names. The second copy
    // does no harm, since put() refiles a name it already holds.
    for (const std::string& name : closeSignalNames())
        if (const sys::Kind kind = sys::kindOf(dir, name, sys::Follow::No); kind != sys::Kind::Missing)
            entries.emplace_back(name, kind);
    return listed.error();
}

// An empty descriptor stands for "no watch", whether by option, because of the file system, or
// because the watch could not be made; watching() is then false.
DirIndex::DirIndex(lookout::Lookout& lookout, int dirFd, Options options)
    : DirIndex(lookout, dirFd,
               options.fullPassEveryUpdate || sys::changesUnseenByInotify(dirFd)
                   ? sys::Fd()
                   : sys::watchDirectory(dirFd).valueOr({}),
               options) {}

DirIndex::DirIndex(lookout::Lookout& lookout, int dirFd, sys::Fd notify, Options options)
    : dirFd_(dirFd), options_(options), notify_(std::move(notify)), probe_(lookout, dirFd) {
    // Where the kernel can tell the directory's own attribute changes apart,
    // its entries' no longer reach notify_ (sys::watchOwnAttributes).
    if (notify_.ok()) ownAttributes_ = sys::watchOwnAttributes(notify_, dirFd_).valueOr({});
    // Watch first, then read: a change in between shows up as an event.
    if (const auto st = sys::infoOf(dirFd_); st.ok()) dirAccess_ = {st->owner, st->group, st->mode};
    // Without a watch the lookout may not have answered when this returns. The steps below then
    // work on an empty index, and a later update takes the listing in.
    fullPass();
    classifyLinks();
    askReads();
    judgeDeadlines();
}

// The callbacks of both calls hold `this`, so whatever is still outstanding is cancelled before
// the members go.
DirIndex::~DirIndex() {
    if (passCall_) probe_.lookout().cancel(passCall_);
    if (readCall_) probe_.lookout().cancel(readCall_);
}

void DirIndex::stopWatching() {
    notify_.reset();
    ownAttributes_.reset();
    newGeneration();
}

// The counter is shared by all indexes of the process and raised before use: the first number
// given is 1, and an index made in place of another does not repeat its numbers.
void DirIndex::newGeneration() {
    static std::atomic<std::uint64_t> last{0};
    generation_ = ++last;
}

// `told` must be callable: the link callback calls news_ without testing it, unlike the callbacks
// for passes and heads, which may run before it is set.
void DirIndex::onLinkNews(std::function<void()> told) {
    news_ = std::move(told);
    probe_.onChange([this] {
        if (!updating_) news_();
    });
}

bool DirIndex::counts(const Entry& e) { return isMarker(e.role) && countsAsPresent(e.type, e.target); }

DirIndex::Table& DirIndex::tableFor(const Entry& e) {
    if (!isMarker(e.role)) return fixed_;
    Shelves& s = markers_[static_cast<int>(e.role)];
    return counts(e) ? s.counting : s.other;
}

std::array<const DirIndex::Table*, 2> DirIndex::tablesOf(Role r) const {
    if (!isMarker(r)) return {&fixed_, nullptr};
    const Shelves& s = markers_[static_cast<int>(r)];
    return {&s.counting, &s.other};
}

// A name is held in one table at a time, so the first hit is the entry. A Place with a null table
// means it is not held, and its iterator must not be used then.
DirIndex::Place DirIndex::find(std::string_view name, Role r) {
    for (const Table* held : tablesOf(r)) {
        if (!held) continue;
        Table* t = const_cast<Table*>(held);  // one of this index's own, which is not const here
        if (const auto it = t->find(name); it != t->end()) return {t, it};
    }
    return {};
}

const DirIndex::Entry* DirIndex::entryOf(std::string_view name, Role r) const {
    for (const Table* t : tablesOf(r))
        if (t)
            if (const auto it = t->find(name); it != t->end()) return &it->second;
    return nullptr;
}

template <class Fn>
void DirIndex::forEachOf(Role r, Fn fn) const {
    for (const Table* t : tablesOf(r))
        if (t)
            for (const auto& [n, e] : *t) fn(n, e);
}

// Whether an entry counts depends on its type and target, so a new answer can change its shelf: a
// link whose target turns from a file into a directory goes from `counting` to `other`. `at` must
// be a place that find() has found.
void DirIndex::refile(Place at, const Entry& e) {
    Table& to = tableFor(e);
    if (&to == at.table) {
        at.it->second = e;
        return;
    }
    // The node moves as it is: no copy of the name, no allocation.
    auto node = at.table->extract(at.it);
    node.mapped() = e;
    to.insert(std::move(node));
}

void DirIndex::put(std::string name, Entry e, bool replaced) {
    if (const Place at = find(name, e.role); at.table) {
        // A link replaced by something else must leave links_ and the probe, or it would go on
        // being followed under this name.
        if (at.it->second.type == sys::Kind::Symlink && e.type != sys::Kind::Symlink) {
            links_.erase(name);
            probe_.forget(name);
        }
        refile(at, e);
    } else {
        tableFor(e).emplace(name, e);
    }
    newGeneration();
    if (isMarker(e.role)) {
        if (e.type == sys::Kind::Regular) {
            // Until the first pass has been taken in, started_ is false and the marker is queued
            // as known from the start.
            toRead(name, !started_);
        } else {
            // Never opened: no deadline, and its level by name alone.
            toRead_.erase(name);
            versions_.erase(name);
            book_.forget(name);
        }
    }
    if (e.type == sys::Kind::Symlink) {
        // New, or replaced: what it points at now may differ.
        probe_.track(name, replaced);
        // The last use of `name`, which may therefore be moved from; the steps above still need
        // it.
        links_.insert(std::move(name));
    }
}

// Does nothing for a name no longer held, no longer a link, or with the same answer as before, so
// that the generation moves only when an answer really changed.
void DirIndex::setTarget(const std::string& name, std::optional<sys::Kind> target) {
    const std::optional<Role> role = candidateRole(name);
    if (!role) return;
    const Place at = find(name, *role);
    if (!at.table || at.it->second.type != sys::Kind::Symlink || at.it->second.target == target) return;
    Entry e = at.it->second;
    e.target = target;
    refile(at, e);
    newGeneration();
}

// `name` must be the caller's own string, not the key inside the table: the key is destroyed with
// its node, and `name` is still used after that.
void DirIndex::erase(const std::string& name, Role r) {
    const Place at = find(name, r);
    if (!at.table) return;
    if (at.it->second.type == sys::Kind::Symlink) {
        links_.erase(name);
        probe_.forget(name);
    }
    at.table->erase(at.it);
    toRead_.erase(name);
    versions_.erase(name);
    book_.forget(name);
    newGeneration();
}

// A name queued twice stays known only if both requests say so: a marker found at the start (true)
// and then written (false) is read as not known.
void DirIndex::toRead(const std::string& name, bool known) {
    const auto [it, added] = toRead_.emplace(name, known);
    if (!added) it->second = it->second && known;
}

// One call at a time: while one is out, further names collect in toRead_ and go with the next.
void DirIndex::askReads() {
    if (readCall_ || toRead_.empty()) return;
    std::vector<std::pair<std::string, lookout::Version>> names;
    names.reserve(toRead_.size());
    for (const auto& [name, known] : toRead_) {
        const auto v = versions_.find(name);
        names.emplace_back(name, v == versions_.end() ? lookout::Version{} : v->second);
    }
    // The names asked for are set aside with their `known` flags, which takeReads() needs for the
    // answer; toRead_ is free for what comes meanwhile.
    reading_ = std::move(toRead_);
    toRead_.clear();
    lookout::Lookout& lookout = probe_.lookout();
    readCall_ = lookout.readMarkers(probe_.dir(), std::move(names), [this](const lookout::MarkerHeads& a) {
        readAnswer_ = a;
        readCall_ = 0;
        if (!updating_ && news_) news_();
    });
    // Ends when the callback has cleared readCall_, or after linkWait. In the latter case
    // takeReads() finds nothing, and the answer is applied by a later update.
    lookout.wait([this] { return readCall_ == 0; }, options_.linkWait);
    takeReads();
}

void DirIndex::takeReads() {
    if (!readAnswer_) return;
    const lookout::MarkerHeads a = std::move(*readAnswer_);
    readAnswer_.reset();
    // One instant for the whole batch, so that markers read together are entered in the book at
    // the same time.
    const sys::Instant now = sys::now();
    for (const lookout::MarkerHead& h : a.heads) {
        const auto asked = reading_.find(h.name);
        const std::optional<Role> role = candidateRole(h.name);
        // Gone since (or never asked for): nothing to keep of it.
        const Entry* e = role ? entryOf(h.name, *role) : nullptr;
        if (asked == reading_.end() || !e || e->type != sys::Kind::Regular) continue;
        switch (h.state) {
            case lookout::MarkerHead::Read: {
                versions_[h.name] = h.version;
                deadline::Content c = deadline::parseContent(h.head);
                for (const std::string& complaint : c.complaints)
                    if (said_.insert(h.name + ": " + complaint).second)
                        std::fprintf(stderr, "zemlok: marker %s: %s\n", h.name.c_str(), complaint.c_str());
                // The book is told of the marker even when its head holds no deadline.
                book_.saw(h.name, h.version, c.deadline, now, asked->second);
                break;
            }
            case lookout::MarkerHead::NotRegular:
                versions_.erase(h.name);
                book_.forget(h.name);
                break;
            case lookout::MarkerHead::Unchanged:
            case lookout::MarkerHead::Failed: break;  // keeps its level and what was known of it
        }
    }
    reading_.clear();
}

// Judges all deadlines as of one instant and keeps the results that level(), markerNames() and
// settled() use until the next judgement.
void DirIndex::judgeDeadlines() {
    const sys::Instant now = sys::now();
    book_.look(now);
    std::vector<deadline::Overdue> overdue = book_.overdue(now);
    const auto sameVerdicts = [&] {
        // Ages are left out of the comparison: a marker missed at 26 h and still missed at 27 h is
        // the same verdict, and the generation need not change for it.
        return std::equal(overdue.begin(), overdue.end(), overdue_.begin(), overdue_.end(),
                          [](const deadline::Overdue& a, const deadline::Overdue& b) {
                              return a.name == b.name && a.lateness == b.lateness;
                          });
    };
    if (!sameVerdicts()) newGeneration();
    overdue_ = std::move(overdue);
    overdueLevel_ = color::InfoBk;
    for (const deadline::Overdue& o : overdue_)
        if (outranks(levelOf(o.lateness), overdueLevel_)) overdueLevel_ = levelOf(o.lateness);
    nextDeadline_ = book_.nextChange(now);
    judgedAt_ = now.boot;
}

std::vector<deadline::Overdue> DirIndex::overdueAsOf(const sys::Instant& now) const {
    std::vector<deadline::Overdue> aged = overdue_;
    // A marker 26 h old when judged is 28 h old two hours later. An instant before the judgement
    // adds nothing, so ages do not shrink.
    for (deadline::Overdue& o : aged) o.age += std::max(now.boot - judgedAt_, std::chrono::nanoseconds(0));
    return aged;
}

// With a watch the pass is made right here, whatever passOffThread says, so a listing that comes
// late cannot overwrite events applied since.
void DirIndex::fullPass() {
    if (options_.passOffThread && !watching()) {
        askForPass();
        return;
    }
    std::vector<std::pair<std::string, sys::Kind>> entries;
    const int error = readCandidates(dirFd_, entries);
    takePass(entries, error);
}

void DirIndex::askForPass() {
    if (passCall_) return;  // still outstanding: the directory does not answer
    lookout::Lookout& lookout = probe_.lookout();
    passAsked_ = std::chrono::steady_clock::now();
    passCall_ = lookout.pass(probe_.dir(), [this](const lookout::Listing& a) {
        passAnswer_ = a;
        passCall_ = 0;
        // A directory that did not answer in time answers now: news.
        if (!updating_ && news_) news_();
    });
    // With the default options this waits up to 250 ms (the larger of 250 and 25); a linkWait of 5
    // s would make it 5 s.
    lookout.wait([this] { return passCall_ == 0; }, std::max(options_.passWait, options_.linkWait));
    takePassAnswer();
}

void DirIndex::takePassAnswer() {
    if (!passAnswer_) return;
    const lookout::Listing a = std::move(*passAnswer_);
    passAnswer_.reset();
    takePass(a.entries, a.error);
}

// Rebuilds the tables from a listing, then drops what was remembered of names it no longer holds.
// Each name in `entries` must be a candidate, since its role is used unchecked.
void DirIndex::takePass(const std::vector<std::pair<std::string, sys::Kind>>& entries, int error) {
    for (Shelves& s : markers_) s.counting.clear(), s.other.clear();
    fixed_.clear();
    links_.clear();
    newGeneration();
    for (const auto& [name, type] : entries) {
        std::optional<sys::Kind> target;
        // The link's last answer is carried over, so that it stays on its shelf until it is
        // classified again.
        if (type == sys::Kind::Symlink) target = probe_.last(name);
        put(name, {*candidateRole(name), type, target});
    }
    // An unreadable or deleted directory holds nothing known but the
    // signals looked up by name; it says so, and is tried again.
    readError_ = error;
    // After an error the pass stays due, so settled() is false and each update tries again.
    fullPassDue_ = error != 0;
    // The tables were emptied above, so put() had no old entry by which to notice that a link is
    // gone; the probe is trimmed here instead.
    probe_.keepOnly({links_.begin(), links_.end()});
    // What the pass did not find is gone (put() forgot what it found changed).
    for (auto it = versions_.begin(); it != versions_.end();) {
        const std::optional<Role> role = candidateRole(it->first);
        if (role && entryOf(it->first, *role)) {
            ++it;
        } else {
            book_.forget(it->first);
            it = versions_.erase(it);
        }
    }
    // Set only after the loop above, because put() reads it: markers of the first pass are known
    // from the start, later ones are not.
    started_ = true;
}

void DirIndex::resync(std::string_view name, Role r, std::uint32_t mask) {
    std::string n(name);
    // Tested before IsDir, since the removal of a directory can carry both bits and must not put
    // it back.
    if (mask & sys::event::Removed) {
        erase(n, r);
    } else if (mask & sys::event::IsDir) {
        put(std::move(n), {r, sys::Kind::Directory, std::nullopt});
    } else if (const sys::Kind type = sys::kindOf(dirFd_, n, sys::Follow::No); type != sys::Kind::Missing) {
        // As it is now; should it have changed again, that event follows.
        std::optional<sys::Kind> target;
        if (type == sys::Kind::Symlink) target = probe_.last(n);
        // An event told of this name, so a link is tracked as replaced even if it was held before:
        // it may point elsewhere now.
        put(std::move(n), {r, type, target}, true);
    } else {
        erase(n, r);  // already gone again: its removal event follows
    }
}

// True only when owner, group or mode differ from those last seen; a directory that cannot be
// looked at counts as unchanged. It also sets accessChanged_, from which update() makes a full
// pass due.
bool DirIndex::accessChanged() {
    const sys::Result<sys::FileInfo> st = sys::infoOf(dirFd_);
    if (!st.ok() || std::tie(st->owner, st->group, st->mode) == dirAccess_) return false;
    dirAccess_ = {st->owner, st->group, st->mode};
    return accessChanged_ = true;
}

// Applies events to single entries but makes no full pass itself: it only marks one as due and
// leaves it to update().
bool DirIndex::drain() {
    if (!notify_.ok()) return false;
    bool changed = false;
    bool gone = false;
    bool failed = false;
    if (ownAttributes_.ok()) {
        const sys::Result<bool> told = sys::discardPending(ownAttributes_);
        failed = !told.ok();
        // The directory's own owner, group or mode may have made it
        // unreadable, or readable again (see below).
        if (told.ok() && *told) changed = accessChanged();
    }
    // A marker closed after a write (touch opens it so): a new version,
    // maybe (its head tells, read off this thread).
    const auto markerWritten = [&](std::string_view name) {
        const std::optional<Role> role = candidateRole(name);
        // With a pass due, or the watch gone, the whole directory is read again and its regular
        // markers are queued there.
        if (!role || !isMarker(*role) || fullPassDue_ || gone) return;
        const Entry* e = entryOf(name, *role);
        if (!e || e->type != sys::Kind::Regular) return;
        toRead(std::string(name), false);
        changed = true;
    };
    const sys::Status read = sys::readEvents(notify_, [&](int, std::uint32_t mask, std::string_view name) {
        if (mask & sys::event::Overflow) {
            // Events were lost, so the names later in this batch are skipped and the pass finds
            // their state.
            fullPassDue_ = changed = true;
        } else if (mask & sys::event::WatchGone) {
            gone = changed = true;
        } else if (mask & sys::event::Attrib) {
            // The directory's own owner, group or mode may have made it
            // unreadable, or readable again: then it is read afresh, paced
            // (update). Its times, which any account that may
            // write it can set as often as it likes, change nothing, nor do
            // an entry's attributes.
            if (!name.empty()) return;
            if (accessChanged()) changed = true;
        } else if (mask & sys::event::Written) {
            markerWritten(name);
        } else if (!name.empty() && !fullPassDue_ && !gone) {
            if (const auto role = candidateRole(name)) {
                resync(name, *role, mask);
                changed = true;
            }
        }
    });
    if (!read.ok() || gone || failed) {
        // From now on a full pass at every update.
        stopWatching();
        fullPassDue_ = changed = true;
    }
    return changed;
}

void DirIndex::update() {
    updating_ = true;  // what is handed on in here is taken in here: no news
    drain();
    // Paced: three reads at once at most, then one a second.
    if (const auto now = std::chrono::steady_clock::now(); accessChanged_ && now >= nextAccessPass_) {
        accessChanged_ = false;
        fullPassDue_ = true;
        // Traced from a long idle time, in seconds: at 100 the next pass is set to max(old, 98) +
        // 1 = 99, so another may follow at once; that gives 100, and a third gives 101. A fourth
        // has to wait until 101.
        nextAccessPass_ = std::max(nextAccessPass_, now - std::chrono::seconds(2)) + std::chrono::seconds(1);
    }
    // Runs the callbacks of answers that have arrived. It comes before fullPass(), so that a pass
    // answered late no longer blocks the asking for a new one.
    probe_.lookout().pump();
    takePassAnswer();  // one that came late: what the directory said then
    if (!watching() || fullPassDue_) fullPass();
    // After the pass, which may have brought new links to follow.
    classifyLinks();
    // Must come before askReads(), which replaces reading_: a late answer is matched against the
    // names it was asked with.
    takeReads();  // ones that came late
    askReads();
    // Last, so that deadlines from heads just taken in count in this update already.
    judgeDeadlines();
    updating_ = false;
}

void DirIndex::classifyLinks() {
    for (const std::string& n : probe_.cycle(options_.linkWait)) setTarget(n, probe_.last(n));
}

MarkerNames DirIndex::markerNames(StatusColor level, std::size_t first) const {
    MarkerNames names;
    for (int i = 0; i < 4; ++i) {
        if (kLevels[i] != level) continue;
        const Table& counting = markers_[i].counting;
        // The full count, however few names are asked for.
        names.count = counting.size();
        for (auto it = counting.begin(); it != counting.end() && names.first.size() < first; ++it)
            names.first.push_back(it->first);
    }
    // Overdue markers raised to `level` from a lower one of their own.
    bool raised = false;
    for (const deadline::Overdue& o : overdue_) {
        // A missed "backup.Grn" is added under Alert, and stays in its own level's count too. A
        // marker whose name already gives `level` or a higher one is passed over, or it would be
        // counted twice.
        if (levelOf(o.lateness) != level || !outranks(level, markerLevel(o.name))) continue;
        ++names.count;
        names.first.push_back(o.name);
        raised = true;
    }
    // Raised names were appended past the limit and out of order. With first = 2, a level holding
    // a, c, d and a raised b, the list is a, c, b; sorted and cut it is a, b, while the count is
    // 4.
    if (raised) {
        std::sort(names.first.begin(), names.first.end());
        if (names.first.size() > first) names.first.resize(first);
    }
    return names;
}

// The shelves run from the highest level down, so the first with a counting marker decides, unless
// an overdue one outranks it: green markers alone, one of them missed, give Alert.
StatusColor DirIndex::level() const {
    for (int i = 0; i < 4; ++i)
        if (!markers_[i].counting.empty()) return outranks(overdueLevel_, kLevels[i]) ? overdueLevel_ : kLevels[i];
    return color::None;
}

std::size_t DirIndex::size() const {
    std::size_t n = fixed_.size();
    for (const Shelves& s : markers_) n += s.counting.size() + s.other.size();
    return n;
}

// The tables are ordered by exact bytes, so a match that ignores case has to compare every entry
// of the role.
std::vector<std::string> DirIndex::entriesMatching(std::string_view name) const {
    std::vector<std::string> found;
    const std::optional<Role> role = candidateRole(name);
    if (!role) return found;
    forEachOf(*role, [&](const std::string& n, const Entry&) { addIfMatching(found, n, name); });
    return found;
}

bool DirIndex::hasNonDirectory(std::string_view name) const {
    const std::optional<Role> role = candidateRole(name);
    bool found = false;
    if (role)
        forEachOf(*role, [&](const std::string& n, const Entry& e) {
            found = found || (equalIgnoringAsciiCase(n, name) && countsAsPresent(e.type, e.target));
        });
    return found;
}

std::optional<std::string> DirIndex::companion(std::string_view name) const {
    const std::optional<Role> role = candidateRole(name);
    if (!role) return std::nullopt;
    // Relies on the exact-case name coming first: the first match that can be a companion wins,
    // and one that cannot, such as a directory, does not hide the next.
    for (const std::string& n : entriesMatching(name))
        if (const Entry* e = entryOf(n, *role); e && canBeCompanion(e->type, e->target)) return n;
    return std::nullopt;
}

}  // namespace zemlok
