// SPDX-License-Identifier: MIT
// A transport to a server in this very process: requests are handled at
// once (the server queues them on its lanes), answers wait in an inbox
// until the client's thread takes them.
#pragma once

#include <memory>

#include "server.h"
#include "transport.h"

namespace zemlok::lookout {

class InProcessTransport : public Transport {
public:
    // `server` is shared: a standing link's answers may still come from it
    // after the last client is gone, and go nowhere then.
    explicit InProcessTransport(std::shared_ptr<Server> server);
    // Cancels every call still asked, so that nothing of this client stays
    // queued or watched in the server.
    ~InProcessTransport() override;

    void send(Request r) override;
    std::deque<Answer> take(int ms) override;
    int answerFd() override;
    bool stuck(CallId id) const override { return server_->stuck(id); }
    void retry() override { server_->retry(); }
    bool local() const override { return true; }
    // Where this client's answers go: for the server's unasked ones too,
    // where this client is its owner (Server::tellTroubleTo).
    Server::Reply inbox() const;

private:
    struct Inbox;
    std::shared_ptr<Server> server_;
    std::shared_ptr<Inbox> inbox_;  // shared with the replies the server keeps
};

}  // namespace zemlok::lookout
