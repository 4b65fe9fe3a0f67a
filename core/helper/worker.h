// SPDX-License-Identifier: MIT
// The lookout's server: each request bound to its work. The one place that
// knows both the lookout and the domain: a pass is readCandidates, a
// switch HandOver::step, a working directory a WorkDir, a link the lookout's
// own Links. Runs in the helper process (start.h: startHelper) or in the
// client's own (localLookout). The hand-over step is itself a client: it asks
// about the directory's links through a second worker of its own.
#pragma once

#include <memory>

#include "../lookout/server.h"

namespace zemlok::helper {

class Worker : public lookout::Server {
public:
    // `leaveCurrentDir`: once a working directory has been held, the
    // process leaves its current one (the helper, which stays there only to
    // hold it).
    static std::shared_ptr<Worker> make(bool leaveCurrentDir);
    ~Worker() override;

    void handle(lookout::Request r, const Reply& reply) override;
    void tellTroubleTo(Reply to) override;
    bool starved() const override;
    void retry() override;
    bool stuck(lookout::CallId id) const override;

private:
    struct Impl;
    explicit Worker(bool leaveCurrentDir);
    std::shared_ptr<Impl> impl_;  // shared with the jobs on its lanes
};

}  // namespace zemlok::helper
