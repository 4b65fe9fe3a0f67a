// SPDX-License-Identifier: MIT
#include "linkprobe.h"

#include <algorithm>

namespace zemlok {

LinkProbe::LinkProbe(lookout::Lookout& lookout, int dirFd) : lookout_(lookout), dir_(lookout.openDir(dirFd)) {}

LinkProbe::~LinkProbe() {
    for (const auto& [name, slot] : slots_)
        if (slot.call) lookout_.cancel(slot.call);
    if (syncCall_) lookout_.cancel(syncCall_);
    lookout_.closeDir(dir_);
}

void LinkProbe::ask(const std::string& name, Slot& slot) {
    if (slot.call) {
        lookout_.cancel(slot.call);
        byCall_.erase(slot.call);
    }
    slot.outstanding = true;
    slot.standing = false;
    fresh_.push_back(name);
    slot.again = false;
    unsettled_.insert(name);
    slot.call = lookout_.classify(dir_, name, [this, name](const lookout::LinkKind& a) {
        const auto it = slots_.find(name);
        if (it == slots_.end() || it->second.call != a.id) return;
        Slot& s = it->second;
        const bool changed = s.answer != a.kind;
        if (changed) changed_.push_back(name);
        s.answer = a.kind;
        s.outstanding = false;
        s.standing = a.standing;
        if (s.again) {
            ask(name, s);
        } else if (s.standing) {
            unsettled_.erase(name);
        } else {
            unsettled_.insert(name);
        }
        if (changed && onChange_) onChange_();
    });
    byCall_[slot.call] = name;
}

void LinkProbe::track(const std::string& name, bool replaced) {
    Slot& slot = slots_[name];
    // One call per name at a time: the outstanding one asks again from its
    // handler once it is answered. Should it never be (its mount stalls), the
    // link keeps its last answer until its entry is replaced.
    if (slot.outstanding && !replaced)
        slot.again = true;
    else
        ask(name, slot);
}

std::vector<std::string> LinkProbe::cycle(std::chrono::milliseconds limit) {
    lookout::Lookout& lookout = lookout_;
    lookout.pump();
    for (const std::string& name : std::vector<std::string>(unsettled_.begin(), unsettled_.end())) {
        Slot& slot = slots_.at(name);
        if (!slot.outstanding && !slot.standing) ask(name, slot);
    }
    // Standing answers: whatever changed on their way before this update is
    // owed in it, like the answer of a link asked now.
    if (slots_.size() > unsettled_.size() && syncCall_ == 0) {
        synced_ = false;
        syncCall_ = lookout.sync(dir_, [this](const lookout::Synced& a) {
            for (const std::uint64_t call : a.calls) {
                const auto it = byCall_.find(call);
                if (it == byCall_.end()) continue;
                slots_.at(it->second).outstanding = true;
                fresh_.push_back(it->second);
            }
            syncCall_ = 0;
            synced_ = true;
        });
    }
    // Waited for: the calls made since the last cycle (a new link shows in
    // the update that found it), not those outstanding from before.
    if (!fresh_.empty() || !synced_) {
        lookout.wait(
            [&] {
                return synced_ && std::all_of(fresh_.begin(), fresh_.end(), [&](const std::string& name) {
                           const auto it = slots_.find(name);
                           return it == slots_.end() || !it->second.outstanding || lookout.stuck(it->second.call);
                       });
            },
            limit);
    }
    fresh_.clear();
    std::vector<std::string> changed;
    changed.swap(changed_);
    return changed;
}

bool LinkProbe::settled() const {
    return changed_.empty() && fresh_.empty()
           && std::all_of(unsettled_.begin(), unsettled_.end(),
                          [&](const std::string& name) { return slots_.at(name).outstanding; });
}

std::optional<sys::Kind> LinkProbe::last(const std::string& name) const {
    const auto it = slots_.find(name);
    return it == slots_.end() ? std::nullopt : it->second.answer;
}

void LinkProbe::forget(const std::string& name) {
    const auto it = slots_.find(name);
    if (it == slots_.end()) return;
    if (it->second.call) {
        lookout_.cancel(it->second.call);
        byCall_.erase(it->second.call);
    }
    slots_.erase(it);
    unsettled_.erase(name);
}

void LinkProbe::keepOnly(const std::vector<std::string>& keep) {
    const std::unordered_set<std::string> kept(keep.begin(), keep.end());
    std::vector<std::string> gone;
    for (const auto& [name, slot] : slots_)
        if (!kept.count(name)) gone.push_back(name);
    for (const std::string& name : gone) forget(name);
}

}  // namespace zemlok
