// SPDX-License-Identifier: MIT
// What the symlinks of the directory point at, found by the lookout.
//
// Following a link can lead into any file system, and a stalled one (a
// network share gone away, a FUSE daemon that does not answer) blocks the
// stat for as long as it likes. Here each link is asked about through the
// lookout (lookout/client.h), never on the caller's thread, and the caller reads
// the last answer, which stays as it was while a call is outstanding. A
// standing answer (nothing can change it unseen) is not asked again: the
// lookout sends a new one when its target's way changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lookout/client.h"
#include "sys.h"

namespace zemlok {

class LinkProbe {
public:
    // `dirFd` is borrowed; the lookout keeps a duplicate of its own, which
    // outlives the probe while a call on it is still outstanding. `lookout`
    // must outlive the probe.
    LinkProbe(lookout::Lookout& lookout, int dirFd);
    // Never waits for an outstanding call.
    ~LinkProbe();
    LinkProbe(const LinkProbe&) = delete;
    LinkProbe& operator=(const LinkProbe&) = delete;

    // The directory as the lookout knows it, for other calls in it.
    lookout::DirId dir() const { return dir_; }
    lookout::Lookout& lookout() const { return lookout_; }

    // Follows the link `name` from now on, asking about it now. While a call
    // for it is outstanding, the new one is made once that has answered (at
    // most one per name), unless the link is known to have been `replaced`:
    // then the old call no longer counts, and the new one is made at once.
    void track(const std::string& name, bool replaced = false);

    // Asks again about every followed link that has no standing answer and
    // no call outstanding, and waits up to `limit` for those answers (not
    // for calls on a mount that does not answer). The names whose answer
    // changed since the last cycle.
    std::vector<std::string> cycle(std::chrono::milliseconds limit);

    // The last answer for `name` (Missing: dangling or looping); nullopt
    // while none has come yet.
    std::optional<sys::Kind> last(const std::string& name) const;

    // Stops following `name` (the entry is gone or no longer a link).
    void forget(const std::string& name);

    // Stops following everything but `keep`.
    void keepOnly(const std::vector<std::string>& keep);

    // Whether a cycle now would ask nothing and bring no changed answer: every
    // followed link stands or has its call outstanding. An answer that comes
    // unasked (a change on a standing link's way) ends that; `onChange` is
    // told of each answer that changed a link, as it is handed on.
    bool settled() const;
    void onChange(std::function<void()> told) { onChange_ = std::move(told); }

private:
    struct Slot {
        std::optional<sys::Kind> answer;
        std::uint64_t call = 0;    // the call whose answers count; 0: none
        bool outstanding = false;  // asked, not answered yet
        bool standing = false;
        bool again = false;  // ask anew once the outstanding call answers
    };

    void ask(const std::string& name, Slot& slot);

    lookout::Lookout& lookout_;
    lookout::DirId dir_;
    std::unordered_map<std::string, Slot> slots_;
    std::unordered_map<std::uint64_t, std::string> byCall_;  // the current call of each slot
    std::uint64_t syncCall_ = 0;
    bool synced_ = true;
    std::unordered_set<std::string> unsettled_;  // followed, with no standing answer
    std::vector<std::string> fresh_;             // asked since the last cycle
    std::vector<std::string> changed_;
    std::function<void()> onChange_;
};

}  // namespace zemlok
