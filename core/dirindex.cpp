// SPDX-License-Identifier: MIT
#include "dirindex.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <tuple>

#include "ascii.h"
#include "entryrules.h"
#include "handover.h"
#include "lookout.h"
#include "markers.h"

namespace zemlok {

namespace {

bool isMarker(Role r) { return r != Role::Signal && r != Role::Companion; }

}  // namespace

std::optional<Role> candidateRole(std::string_view name) {
    // Every candidate ends in '.' and three letters: most names fail here.
    if (name.size() < 4 || name[name.size() - 4] != '.') return std::nullopt;
    const std::string_view ext = name.substr(name.size() - 3);
    if (equalIgnoringAsciiCase(ext, "Eop")) return Role::Signal;
    if (equalIgnoringAsciiCase(ext, "Exe")) return Role::Companion;
    const StatusColor level = markerLevel(name);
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
    for (const std::string& name : closeSignalNames())
        if (const sys::Kind kind = sys::kindOf(dir, name, sys::Follow::No); kind != sys::Kind::Missing)
            entries.emplace_back(name, kind);
    return listed.error();
}

DirIndex::DirIndex(int dirFd, Options options)
    : DirIndex(dirFd,
               options.fullPassEveryUpdate || sys::changesUnseenByInotify(dirFd)
                   ? sys::Fd()
                   : sys::watchDirectory(dirFd).valueOr({}),
               options) {}

DirIndex::DirIndex(int dirFd, sys::Fd notify, Options options)
    : dirFd_(dirFd), options_(options), notify_(std::move(notify)), probe_(dirFd) {
    // Watch first, then read: a change in between shows up as an event.
    if (const auto st = sys::infoOf(dirFd_); st.ok()) dirAccess_ = {st->owner, st->group, st->mode};
    fullPass();
    classifyLinks();
}

DirIndex::~DirIndex() {
    if (passCall_) Lookout::get().cancel(passCall_);
}

void DirIndex::stopWatching() {
    notify_.reset();
    newGeneration();
}

void DirIndex::newGeneration() {
    static std::atomic<std::uint64_t> last{0};
    generation_ = ++last;
}

void DirIndex::onLinkNews(std::function<void()> told) {
    news_ = std::move(told);
    probe_.onChange([this] {
        if (!updating_) news_();
    });
}

bool DirIndex::counts(const Entry& e) { return isMarker(e.role) && countsAsPresent(e.type, e.target); }

void DirIndex::put(std::string name, Entry e, bool replaced) {
    Table& table = tableFor(e.role);
    const auto it = table.find(name);
    if (it != table.end()) {
        const Entry& old = it->second;
        if (counts(old)) --counts_[static_cast<int>(old.role)];
        if (old.type == sys::Kind::Symlink && e.type != sys::Kind::Symlink) {
            links_.erase(name);
            probe_.forget(name);
        }
        it->second = e;
    } else {
        table.emplace(name, e);
    }
    if (counts(e)) ++counts_[static_cast<int>(e.role)];
    newGeneration();
    if (e.type == sys::Kind::Symlink) {
        // New, or replaced: what it points at now may differ.
        probe_.track(name, replaced);
        links_.insert(std::move(name));
    }
}

void DirIndex::setTarget(const std::string& name, std::optional<sys::Kind> target) {
    const std::optional<Role> role = candidateRole(name);
    if (!role) return;
    Table& table = tableFor(*role);
    const auto it = table.find(name);
    if (it == table.end() || it->second.type != sys::Kind::Symlink) return;
    Entry& e = it->second;
    if (e.target == target) return;
    if (counts(e)) --counts_[static_cast<int>(e.role)];
    e.target = target;
    newGeneration();
    if (counts(e)) ++counts_[static_cast<int>(e.role)];
}

void DirIndex::erase(const std::string& name, Role r) {
    Table& table = tableFor(r);
    const auto it = table.find(name);
    if (it == table.end()) return;
    if (counts(it->second)) --counts_[static_cast<int>(r)];
    if (it->second.type == sys::Kind::Symlink) {
        links_.erase(name);
        probe_.forget(name);
    }
    table.erase(it);
    newGeneration();
}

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
    Lookout& lookout = Lookout::get();
    passAsked_ = std::chrono::steady_clock::now();
    passCall_ = lookout.pass(probe_.dir(), [this](const Answer& a) {
        passAnswer_ = a;
        passCall_ = 0;
        // A directory that did not answer in time answers now: news.
        if (!updating_ && news_) news_();
    });
    lookout.wait([this] { return passCall_ == 0; }, std::max(options_.passWait, options_.linkWait));
    takePassAnswer();
}

void DirIndex::takePassAnswer() {
    if (!passAnswer_) return;
    const Answer a = std::move(*passAnswer_);
    passAnswer_.reset();
    takePass(a.entries, a.error);
}

void DirIndex::takePass(const std::vector<std::pair<std::string, sys::Kind>>& entries, int error) {
    markers_.clear();
    fixed_.clear();
    links_.clear();
    for (long& c : counts_) c = 0;
    newGeneration();
    for (const auto& [name, type] : entries) {
        std::optional<sys::Kind> target;
        if (type == sys::Kind::Symlink) target = probe_.last(name);
        put(name, {*candidateRole(name), type, target});
    }
    // An unreadable or deleted directory holds nothing known but the
    // signals looked up by name; it says so, and is tried again.
    readError_ = error;
    fullPassDue_ = error != 0;
    probe_.keepOnly({links_.begin(), links_.end()});
}

void DirIndex::resync(std::string_view name, Role r, std::uint32_t mask) {
    std::string n(name);
    if (mask & sys::event::Removed) {
        erase(n, r);
    } else if (mask & sys::event::IsDir) {
        put(std::move(n), {r, sys::Kind::Directory, std::nullopt});
    } else if (const sys::Kind type = sys::kindOf(dirFd_, n, sys::Follow::No); type != sys::Kind::Missing) {
        // As it is now; should it have changed again, that event follows.
        std::optional<sys::Kind> target;
        if (type == sys::Kind::Symlink) target = probe_.last(n);
        put(std::move(n), {r, type, target}, true);
    } else {
        erase(n, r);  // already gone again: its removal event follows
    }
}

bool DirIndex::drain() {
    if (!notify_.ok()) return false;
    bool changed = false;
    bool gone = false;
    const sys::Status read = sys::readEvents(notify_, [&](int, std::uint32_t mask, std::string_view name) {
        if (mask & sys::event::Overflow) {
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
            const sys::Result<sys::FileInfo> st = sys::infoOf(dirFd_);
            if (st.ok() && std::tie(st->owner, st->group, st->mode) != dirAccess_) {
                dirAccess_ = {st->owner, st->group, st->mode};
                accessChanged_ = changed = true;
            }
        } else if (!name.empty() && !fullPassDue_ && !gone) {
            if (const auto role = candidateRole(name)) {
                resync(name, *role, mask);
                changed = true;
            }
        }
    });
    if (!read.ok() || gone) {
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
        nextAccessPass_ = std::max(nextAccessPass_, now - std::chrono::seconds(2)) + std::chrono::seconds(1);
    }
    Lookout::get().pump();
    takePassAnswer();  // one that came late: what the directory said then
    if (!watching() || fullPassDue_) fullPass();
    classifyLinks();
    updating_ = false;
}

void DirIndex::classifyLinks() {
    for (const std::string& n : probe_.cycle(options_.linkWait)) setTarget(n, probe_.last(n));
}

std::vector<std::string> DirIndex::markerNames(StatusColor level) const {
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
        if (kLevels[i] != level) continue;
        for (const auto& [name, e] : markers_)
            if (static_cast<int>(e.role) == i && counts(e)) names.push_back(name);
    }
    // std::string compares as unsigned bytes: the order does not depend on the locale.
    std::sort(names.begin(), names.end());
    return names;
}

StatusColor DirIndex::level() const {
    for (int i = 0; i < 4; ++i)
        if (counts_[i] > 0) return kLevels[i];
    return color::None;
}

std::vector<std::string> DirIndex::entriesMatching(std::string_view name) const {
    std::vector<std::string> found;
    const std::optional<Role> role = candidateRole(name);
    if (!role) return found;
    const Table& table = *role == Role::Signal || *role == Role::Companion ? fixed_ : markers_;
    for (const auto& [n, e] : table) addIfMatching(found, n, name);
    return found;
}

bool DirIndex::hasNonDirectory(std::string_view name) const {
    const std::optional<Role> role = candidateRole(name);
    if (!role) return false;
    const Table& table = *role == Role::Signal || *role == Role::Companion ? fixed_ : markers_;
    for (const auto& [n, e] : table)
        if (equalIgnoringAsciiCase(n, name) && countsAsPresent(e.type, e.target)) return true;
    return false;
}

std::optional<std::string> DirIndex::companion(std::string_view name) const {
    const std::optional<Role> role = candidateRole(name);
    if (!role) return std::nullopt;
    const Table& table = *role == Role::Signal || *role == Role::Companion ? fixed_ : markers_;
    for (const std::string& n : entriesMatching(name)) {
        const Entry& e = table.at(n);
        if (canBeCompanion(e.type, e.target)) return n;
    }
    return std::nullopt;
}

}  // namespace zemlok
