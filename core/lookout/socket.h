// SPDX-License-Identifier: MIT
// The lookout over a socket to a server process: the client's transport,
// the server's loop, and the start of such a process.
//
// The server process is forked, before anything else where it can be (one
// thread, no window, no descriptor of the display yet), joined by a socket
// pair. It has no descriptor but 0 to 2 and its socket, keeps the client's
// working directory (it may hold it for the client, which then never looks
// it up), dies with its parent (PR_SET_PDEATHSIG) and ends at the end of its
// socket. The parent never waits for it: whatever is stuck in a share is in
// the server, and the parent can end at once.
#pragma once

#include <functional>
#include <memory>

#include "server.h"
#include "transport.h"

namespace zemlok::lookout {

// Forks a server process that runs `serve` on its end of the socket
// (descriptor 3) and ends when it returns. The client's transport to it;
// null (errno set) when none can be had.
std::unique_ptr<Transport> forkServer(const std::function<void(int sock)>& serve);

// The server's loop: requests from `sock` to `server`, answers back; returns
// at the end of the socket (the client is gone) or of a frame that makes no
// sense. Retries a starved server about once a second.
void serve(int sock, const std::shared_ptr<Server>& server);

}  // namespace zemlok::lookout
