// SPDX-License-Identifier: MIT
// How a client's requests reach its server and the answers come back: over
// the socket to the helper process (socket.h), or to a server in this very
// process (inprocess.h). Used on one thread, the client's.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "protocol.h"

namespace zemlok::lookout {

// The process that serves, as last heard of.
struct ServerState {
    enum Kind : std::uint8_t { InProcess, Running, Stopped, Gone };
    Kind kind = InProcess;
    std::string why;  // for Stopped and Gone: what became of it ("was killed by SIGKILL")
};

class Transport {
public:
    virtual ~Transport() = default;
    // Never waits: what cannot go now goes as the server reads.
    virtual void send(Request r) = 0;
    // The answers that came; waits up to `ms` for the first when none has.
    virtual std::deque<Answer> take(int ms) = 0;
    // Turns readable when answers may have come (possibly none); -1 once
    // nothing more can come.
    virtual int answerFd() = 0;
    // Looked at without waiting; a server process that ended is reaped here.
    virtual ServerState state() { return {}; }
    // Whether the call `id` waits on a mount that does not answer (known
    // only where the server runs in this process).
    virtual bool stuck(CallId) const { return false; }
    // Where the server runs in this process: it tries again to start the
    // worker threads it lacks (about once a second while Trouble says so).
    virtual void retry() {}
    // Whether the server runs in this process (for its ids: protocol.h).
    virtual bool local() const = 0;
};

}  // namespace zemlok::lookout
