// SPDX-License-Identifier: MIT
// Calls that can block on a file system, run on lanes: one lane per key
// (a mount, as a rule), each with at most one worker thread, which starts
// when the lane has work and ends when it has none. A mount that stops
// answering holds its one worker and the calls queued behind it, and no
// other lane waits for it.
//
// Which mount a call waits on is the caller's to tell, without touching any
// file system: mountOf() gives a descriptor's own mount from
// /proc/self/fdinfo.
//
// Bounds: one worker per lane; calls queued for nothing (cancelled, or
// their directory dropped) are purged, so that a lane stuck for good holds
// no more than what is asked now.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "protocol.h"

namespace zemlok::lookout {

class Lanes {
public:
    using Key = long;
    // `tell` hears, once per change, why calls wait though their file
    // systems may answer (no worker thread could be started), or "" when
    // that is over; called with the lanes' lock held: it must not call back.
    explicit Lanes(std::function<void(const std::string&)> tell);
    ~Lanes();
    Lanes(const Lanes&) = delete;
    Lanes& operator=(const Lanes&) = delete;

    // Runs `job` on lane `lane` after the calls queued there; `id` and
    // `dir` name what it is for, for purge().
    void submit(Key lane, CallId id, DirId dir, std::function<void()> job);
    // Drops the queued jobs for `id`, or for every call in `dir`.
    void purgeCall(CallId id);
    void purgeDir(DirId dir);
    // Whether lane `lane` runs a job that has not answered for a while.
    bool stuck(Key lane) const;
    // Whether a lane has jobs but no worker, since none could be started;
    // retry() tries again (call it about once a second meanwhile).
    bool starved() const;
    void retry();

    // The mount a descriptor lies on, as a lane key; kUnknownMount when it
    // cannot be told.
    static Key mountOf(sys::FdRef fd);
    static constexpr Key kUnknownMount = -1;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;  // shared with the workers, which may outlive this
};

}  // namespace zemlok::lookout
