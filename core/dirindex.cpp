// SPDX-License-Identifier: MIT
#include "dirindex.h"

#include <algorithm>

#include "ascii.h"
#include "lookout.h"
#include "markers.h"

namespace zemlok {

namespace {

constexpr StatusColor kLevelColor[4] = {color::Failure, color::Alert, color::Warning, color::Green};

bool isMarker(Role r) { return r != Role::Signal && r != Role::Companion; }

// What an entry is once its link, if any, is followed; nullopt for a link not
// answered yet.
std::optional<sys::Kind> resolved(sys::EntryType type, const std::optional<sys::Kind>& target) {
    switch (type) {
        case sys::EntryType::Directory:
            return sys::Kind::Directory;
        case sys::EntryType::Regular:
            return sys::Kind::Regular;
        case sys::EntryType::Symlink:
            return target;
        default:
            return sys::Kind::Other;
    }
}

}  // namespace

std::optional<Role> candidateRole(std::string_view name) {
    // Every candidate ends in '.' and three letters: most names fail here.
    if (name.size() < 4 || name[name.size() - 4] != '.') return std::nullopt;
    const std::string_view ext = name.substr(name.size() - 3);
    if (equalIgnoringAsciiCase(ext, "Eop")) return Role::Signal;
    if (equalIgnoringAsciiCase(ext, "Exe")) return Role::Companion;
    const StatusColor level = markerLevel(name);
    for (int i = 0; i < 4; ++i)
        if (level == kLevelColor[i]) return static_cast<Role>(i);
    return std::nullopt;
}

DirIndex::DirIndex(int dirFd, Options options)
    : DirIndex(dirFd,
               options.fullPassEveryUpdate || sys::changesUnseenByInotify(dirFd) ? -1 : sys::watchDirectory(dirFd),
               options) {}

DirIndex::DirIndex(int dirFd, int notifyFd, Options options)
    : dirFd_(dirFd), options_(options), notifyFd_(notifyFd), probe_(dirFd) {
    // Watch first, then read: a change in between shows up as an event.
    fullPass();
    classifyLinks();
}

DirIndex::~DirIndex() {
    if (passCall_) Lookout::get().cancel(passCall_);
    stopWatching();
}

void DirIndex::stopWatching() {
    sys::closeFd(notifyFd_);
    notifyFd_ = -1;
}

bool DirIndex::counts(const Entry& e) { return isMarker(e.role) && resolved(e.type, e.target) != sys::Kind::Directory; }

void DirIndex::put(std::string name, Entry e, bool replaced) {
    Table& table = tableFor(e.role);
    const auto it = table.find(name);
    if (it != table.end()) {
        const Entry& old = it->second;
        if (counts(old)) --counts_[static_cast<int>(old.role)];
        if (old.type == sys::EntryType::Symlink && e.type != sys::EntryType::Symlink) {
            links_.erase(name);
            probe_.forget(name);
        }
        it->second = e;
    } else {
        table.emplace(name, e);
    }
    if (counts(e)) ++counts_[static_cast<int>(e.role)];
    if (e.type == sys::EntryType::Symlink) {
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
    if (it == table.end() || it->second.type != sys::EntryType::Symlink) return;
    Entry& e = it->second;
    if (counts(e)) --counts_[static_cast<int>(e.role)];
    e.target = target;
    if (counts(e)) ++counts_[static_cast<int>(e.role)];
}

void DirIndex::erase(const std::string& name, Role r) {
    Table& table = tableFor(r);
    const auto it = table.find(name);
    if (it == table.end()) return;
    if (counts(it->second)) --counts_[static_cast<int>(r)];
    if (it->second.type == sys::EntryType::Symlink) {
        links_.erase(name);
        probe_.forget(name);
    }
    table.erase(it);
}

void DirIndex::fullPass() {
    if (options_.passOffThread && !watching()) {
        askForPass();
        return;
    }
    std::vector<std::pair<std::string, sys::EntryType>> entries;
    const bool read = sys::forEachEntry(dirFd_, [&](std::string_view name, sys::EntryType type) {
        if (!candidateRole(name)) return;
        std::string n(name);
        if (type == sys::EntryType::Unknown) {
            const auto real = sys::entryTypeOf(dirFd_, n);
            if (!real) return;  // gone since the listing
            type = *real;
        }
        entries.emplace_back(std::move(n), type);
    });
    takePass(entries, read);
}

void DirIndex::askForPass() {
    if (passCall_) return;  // still outstanding: the directory does not answer
    Lookout& lookout = Lookout::get();
    passAsked_ = std::chrono::steady_clock::now();
    passCall_ = lookout.pass(probe_.dir(), [this](const Answer& a) {
        passAnswer_ = a;
        passCall_ = 0;
    });
    lookout.wait([this] { return passCall_ == 0; }, std::max(options_.passWait, options_.linkWait));
    takePassAnswer();
}

void DirIndex::takePassAnswer() {
    if (!passAnswer_) return;
    const Answer a = std::move(*passAnswer_);
    passAnswer_.reset();
    takePass(a.entries, a.read);
}

void DirIndex::takePass(const std::vector<std::pair<std::string, sys::EntryType>>& entries, bool read) {
    markers_.clear();
    fixed_.clear();
    links_.clear();
    for (long& c : counts_) c = 0;
    for (const auto& [name, type] : entries) {
        std::optional<sys::Kind> target;
        if (type == sys::EntryType::Symlink) target = probe_.last(name);
        put(name, {*candidateRole(name), type, target});
    }
    // An unreadable or deleted directory reads as empty, and is tried again.
    fullPassDue_ = !read;
    probe_.keepOnly({links_.begin(), links_.end()});
}

void DirIndex::resync(std::string_view name, Role r, std::uint32_t mask) {
    std::string n(name);
    if (mask & sys::event::Removed) {
        erase(n, r);
    } else if (mask & sys::event::IsDir) {
        put(std::move(n), {r, sys::EntryType::Directory, std::nullopt});
    } else if (const auto type = sys::entryTypeOf(dirFd_, n)) {
        // As it is now; should it have changed again, that event follows.
        std::optional<sys::Kind> target;
        if (*type == sys::EntryType::Symlink) target = probe_.last(n);
        put(std::move(n), {r, *type, target}, true);
    } else {
        erase(n, r);  // already gone again: its removal event follows
    }
}

bool DirIndex::drain() {
    if (notifyFd_ < 0) return false;
    bool changed = false;
    bool gone = false;
    const bool ok = sys::readEvents(notifyFd_, [&](std::uint32_t mask, std::string_view name) {
        if (mask & sys::event::Overflow) {
            fullPassDue_ = changed = true;
        } else if (mask & sys::event::WatchGone) {
            gone = changed = true;
        } else if (mask & sys::event::Attrib) {
            // The directory's own mode may have made it unreadable, or
            // readable again: read it (or fail to) afresh. An entry's
            // attributes do not change what it is.
            if (name.empty()) fullPassDue_ = changed = true;
        } else if (!name.empty() && !fullPassDue_ && !gone) {
            if (const auto role = candidateRole(name)) {
                resync(name, *role, mask);
                changed = true;
            }
        }
    });
    if (!ok || gone) {
        // From now on a full pass at every update.
        stopWatching();
        fullPassDue_ = changed = true;
    }
    return changed;
}

void DirIndex::update() {
    drain();
    Lookout::get().pump();
    takePassAnswer();  // one that came late: what the directory said then
    if (!watching() || fullPassDue_) fullPass();
    classifyLinks();
}

void DirIndex::classifyLinks() {
    for (const std::string& n : probe_.cycle(options_.linkWait)) setTarget(n, probe_.last(n));
}

std::vector<std::string> DirIndex::markerNames(StatusColor level) const {
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
        if (kLevelColor[i] != level) continue;
        for (const auto& [name, e] : markers_)
            if (static_cast<int>(e.role) == i && counts(e)) names.push_back(name);
    }
    // std::string compares as unsigned bytes: the order does not depend on the locale.
    std::sort(names.begin(), names.end());
    return names;
}

StatusColor DirIndex::level() const {
    for (int i = 0; i < 4; ++i)
        if (counts_[i] > 0) return kLevelColor[i];
    return color::None;
}

std::vector<std::string> DirIndex::entriesMatching(std::string_view name) const {
    std::vector<std::string> found;
    const std::optional<Role> role = candidateRole(name);
    if (!role) return found;
    const Table& table = *role == Role::Signal || *role == Role::Companion ? fixed_ : markers_;
    for (const auto& [n, e] : table) {
        if (!equalIgnoringAsciiCase(n, name)) continue;
        if (n == name)
            found.insert(found.begin(), n);
        else
            found.push_back(n);
    }
    return found;
}

bool DirIndex::hasNonDirectory(std::string_view name) const {
    const std::optional<Role> role = candidateRole(name);
    if (!role) return false;
    const Table& table = *role == Role::Signal || *role == Role::Companion ? fixed_ : markers_;
    for (const auto& [n, e] : table)
        if (equalIgnoringAsciiCase(n, name) && resolved(e.type, e.target) != sys::Kind::Directory) return true;
    return false;
}

std::optional<std::string> DirIndex::companion(std::string_view name) const {
    const std::optional<Role> role = candidateRole(name);
    if (!role) return std::nullopt;
    const Table& table = *role == Role::Signal || *role == Role::Companion ? fixed_ : markers_;
    for (const std::string& n : entriesMatching(name)) {
        const Entry& e = table.at(n);
        const std::optional<sys::Kind> k = resolved(e.type, e.target);
        if (k == sys::Kind::Regular || k == sys::Kind::Other) return n;
    }
    return std::nullopt;
}

}  // namespace zemlok
