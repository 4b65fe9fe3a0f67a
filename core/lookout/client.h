// SPDX-License-Identifier: MIT
// The lookout: where the calls that can block on a file system are made, so
// that the window's thread never waits on one, and so that a call stuck in a
// share that stopped answering is never part of the process that has to end.
//
// This is the client's side, made with a transport (transport.h) and used
// on one thread: calls are sent at once and answered later; pump() hands on
// the answers that have come, and wait() waits for them at most as long as
// told. Each call's handler gets the answer of its own type, on this thread.
// The window's is joined to the helper process (socket.h, helper/start.h);
// tools and tests serve themselves (localLookout, helper/start.h).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "transport.h"

namespace zemlok::lookout {

class Lookout {
public:
    // Makes a new transport in place of one whose server is Gone; null
    // (errno set) when none can be had now.
    using Reconnect = std::function<std::unique_ptr<Transport>()>;

    explicit Lookout(std::unique_ptr<Transport> transport, Reconnect reconnect = {});
    ~Lookout();
    Lookout(const Lookout&) = delete;
    Lookout& operator=(const Lookout&) = delete;

    // The server process as last heard of, looked at without waiting.
    ServerState state() { return transport_->state(); }
    // Another server in place of one that is Gone. Every call under way is
    // dropped unanswered and every directory is void: their owners begin
    // again. False (errno set) when none can be started now.
    bool restart();
    // Why calls wait though their file systems may answer, or "".
    const std::string& trouble() const { return trouble_; }
    // Where the server runs in this process: try again to start the workers
    // it lacks (about once a second while trouble() says so).
    void retry() { transport_->retry(); }

    // A directory the calls are made in: `fd` is borrowed (a duplicate goes
    // to the server). Dropped with closeDir, with its calls.
    DirId openDir(sys::FdRef fd);
    void closeDir(DirId dir);

    // Each call returns the id its answers carry. A link's handler stays
    // until cancel(), since a standing answer can be followed by another;
    // the others get one answer and are dropped.
    CallId classify(DirId dir, const std::string& name, std::function<void(const LinkKind&)> handler);
    CallId pass(DirId dir, std::function<void(const Listing&)> handler);
    CallId readMarkers(DirId dir, std::vector<std::pair<std::string, Version>> names,
                       std::function<void(const MarkerHeads&)> handler);
    CallId switchOver(DirId dir, const std::string& path, std::uint32_t level, const std::string& arg,
                      std::function<void(const Switched&)> handler);
    // After its answer, the standing links of `dir` owe no answer but those
    // it lists.
    CallId sync(DirId dir, std::function<void(const Synced&)> handler);
    // The working directory, kept by the server as `w` (from newWorkDir):
    // the first call holds the process's current directory, known as
    // `path`; the later ones follow it.
    std::uint32_t newWorkDir();
    CallId followWorkDir(std::uint32_t w, const std::string& path, std::function<void(const Held&)> handler);
    void dropWorkDir(std::uint32_t w);
    void cancel(CallId id);

    // Hands on the answers that have come, without waiting.
    void pump();
    // Turns readable when answers may have come: for an event loop to call
    // pump() then. -1 once nothing more can come (the server is gone).
    int answerFd() { return transport_->answerFd(); }
    // Hands on answers until `done()` or `limit` has passed.
    void wait(const std::function<bool()>& done, std::chrono::milliseconds limit);
    // Whether the call `id` waits on a mount that does not answer (known
    // only where the server runs in this process; false otherwise).
    bool stuck(CallId id) const { return transport_->stuck(id); }

private:
    using Handler = std::function<void(const Answer&)>;
    template <class A>
    CallId expect(std::function<void(const A&)> handler);
    template <class Id>
    Id next(Id& mine, std::atomic<Id>& local);
    void dispatch(const Answer& a);

    std::unique_ptr<Transport> transport_;
    Reconnect reconnect_;
    // The next ids of a client over the socket; a local one's come from
    // the process's counters (protocol.h).
    CallId nextCall_ = 1;
    DirId nextDir_ = 1;
    std::uint32_t nextWorkDir_ = 1;
    std::unordered_map<CallId, Handler> handlers_;
    std::string trouble_;
};

}  // namespace zemlok::lookout
