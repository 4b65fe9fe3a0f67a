// SPDX-License-Identifier: MIT
// Where requests are carried out: the helper's worker (helper/worker.h). It
// runs in the helper process behind the socket (serve, socket.h), or in the client's
// own process behind an in-process transport (tools and tests, and the
// hand-over step inside the helper, which asks about links as any client).
#pragma once

#include <functional>

#include "protocol.h"

namespace zemlok::lookout {

class Server {
public:
    // Where a client's answers go; called on any of the server's threads.
    using Reply = std::function<void(Answer)>;

    virtual ~Server() = default;
    // Carries out `r`; every answer it gives, now or later, goes to `reply`.
    virtual void handle(Request r, const Reply& reply) = 0;
    // Unasked answers (Trouble) go to `to` from now on.
    virtual void tellTroubleTo(Reply to) = 0;
    // Whether some calls wait for a worker thread that could not be started;
    // retry() tries again.
    virtual bool starved() const = 0;
    virtual void retry() = 0;
    // Whether the call `id` waits on a lane whose running call has not
    // answered for a while (its mount does not answer).
    virtual bool stuck(CallId id) const = 0;
};

}  // namespace zemlok::lookout
