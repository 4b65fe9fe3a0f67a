// SPDX-License-Identifier: MIT
// What the symlinks of the directory point at, found off the caller's thread.
//
// Following a link can lead into any file system, and a stalled one (a
// network share gone away, a FUSE daemon that does not answer) blocks the
// stat for as long as it likes. The window's thread must never wait for that:
// here each link is stat'ed on a worker thread, and the caller reads the last
// answer, which stays as it was while a call is outstanding.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sys.h"

namespace zemlok {

class LinkProbe {
public:
    // `dirFd` is borrowed; the probe keeps a duplicate of its own, which
    // outlives the probe while a call on it is still outstanding.
    explicit LinkProbe(int dirFd);
    // Never waits for an outstanding call: its worker ends once it returns.
    ~LinkProbe();
    LinkProbe(const LinkProbe&) = delete;
    LinkProbe& operator=(const LinkProbe&) = delete;

    // Starts classifying the target of the entry `name` again, unless a call
    // for that name is still outstanding (at most one per name): then
    // nothing is started and false is returned.
    bool request(const std::string& name);

    // Waits until the calls for `names` have answered, or `limit` has passed.
    void settle(const std::vector<std::string>& names, std::chrono::milliseconds limit);

    // The last answer for `name` (Missing: dangling or looping); nullopt
    // while none has come yet.
    std::optional<sys::Kind> last(const std::string& name) const;

    // Drops what is known of `name` (the entry is gone or no longer a link).
    void forget(const std::string& name);

    // Drops everything but `keep`.
    void keepOnly(const std::vector<std::string>& keep);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace zemlok
