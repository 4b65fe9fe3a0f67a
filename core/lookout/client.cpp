// SPDX-License-Identifier: MIT
#include "client.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace zemlok::lookout {

namespace {

// The ids of this process's local clients (protocol.h).
template <class Id>
constexpr Id kLocalIds = Id{1} << (8 * sizeof(Id) - 1);
// Local clients share these counters, so two of them in one process never draw the same id.
// Counting starts at the top bit: for a 32-bit id that is 1 << 31 = 2147483648, far above the ids
// that a client over the socket counts up from 1.
std::atomic<CallId> localCalls{kLocalIds<CallId>};
std::atomic<DirId> localDirs{kLocalIds<DirId>};
std::atomic<std::uint32_t> localWorkDirs{kLocalIds<std::uint32_t>};

}  // namespace

Lookout::Lookout(std::unique_ptr<Transport> transport, Reconnect reconnect)
    : transport_(std::move(transport)), reconnect_(std::move(reconnect)) {}

template <class Id>
Id Lookout::next(Id& mine, std::atomic<Id>& local) {
    return transport_->local() ? local++ : mine++;
}

Lookout::~Lookout() = default;

bool Lookout::restart() {
    // The new transport is made before anything is given up: with no `reconnect_`, or a null from
    // it, the old transport, handlers and trouble text stay as they were. The id counters are not
    // reset, so an id from before the restart is not handed out again for a new call.
    std::unique_ptr<Transport> fresh = reconnect_ ? reconnect_() : nullptr;
    if (!fresh) return false;
    transport_ = std::move(fresh);
    handlers_.clear();
    trouble_.clear();
    return true;
}

template <class A>
CallId Lookout::expect(std::function<void(const A&)> handler) {
    const CallId id = next(nextCall_, localCalls);
    // Stored before the caller sends the request, so no answer can arrive ahead of its handler.
    // The wrapper lets handlers of different answer types share one map.
    handlers_[id] = [h = std::move(handler)](const Answer& a) {
        // Another type for this id would be the server's fault: dropped.
        if (const A* mine = std::get_if<A>(&a)) h(*mine);
    };
    return id;
}

DirId Lookout::openDir(sys::FdRef fd) {
    const DirId dir = next(nextDir_, localDirs);
    // Without a descriptor the server never hears of `dir`, and answers
    // every call in it as for a lost directory.
    sys::Fd dup = sys::duplicate(fd).valueOr({});
    if (dup.ok()) transport_->send(OpenDir{dir, std::make_shared<sys::Fd>(std::move(dup))});
    return dir;
}

void Lookout::closeDir(DirId dir) { transport_->send(CloseDir{dir}); }

CallId Lookout::classify(DirId dir, const std::string& name, std::function<void(const LinkKind&)> handler) {
    const CallId id = expect(std::move(handler));
    transport_->send(Classify{id, dir, name});
    return id;
}

CallId Lookout::pass(DirId dir, std::function<void(const Listing&)> handler) {
    const CallId id = expect(std::move(handler));
    transport_->send(Pass{{id, dir}});
    return id;
}

CallId Lookout::readMarkers(DirId dir, std::vector<std::pair<std::string, Version>> names,
                            std::function<void(const MarkerHeads&)> handler) {
    const CallId id = expect(std::move(handler));
    transport_->send(ReadMarkers{id, dir, std::move(names)});
    return id;
}

CallId Lookout::switchOver(DirId dir, const std::string& path, std::uint32_t level, const std::string& arg,
                           std::function<void(const Switched&)> handler) {
    const CallId id = expect(std::move(handler));
    transport_->send(Switch{id, dir, path, level, arg});
    return id;
}

CallId Lookout::sync(DirId dir, std::function<void(const Synced&)> handler) {
    const CallId id = expect(std::move(handler));
    transport_->send(Sync{{id, dir}});
    return id;
}

// Only draws a number; the server first hears of it in followWorkDir.
std::uint32_t Lookout::newWorkDir() { return next(nextWorkDir_, localWorkDirs); }

CallId Lookout::followWorkDir(std::uint32_t w, const std::string& path, std::function<void(const Held&)> handler) {
    const CallId id = expect(std::move(handler));
    transport_->send(FollowWorkDir{id, w, path});
    return id;
}

void Lookout::dropWorkDir(std::uint32_t w) { transport_->send(DropWorkDir{w}); }

void Lookout::cancel(CallId id) {
    // A one-answer call that was already answered, or a second cancel, finds no entry and sends
    // nothing.
    if (handlers_.erase(id)) transport_->send(Cancel{id});
}

void Lookout::dispatch(const Answer& a) {
    // Trouble belongs to no handler, so it is taken out before the lookup by call id. An empty
    // complaint clears the text.
    if (const Trouble* t = std::get_if<Trouble>(&a)) {
        trouble_ = t->complaint;
        return;
    }
    const auto it = handlers_.find(callOf(a));
    if (it == handlers_.end()) return;  // cancelled meanwhile
    if (std::holds_alternative<LinkKind>(a)) {
        // A copy, because a handler that cancels its own id erases the map entry while it is still
        // running.
        const Handler h = it->second;  // it stays; the handler may ask or cancel
        h(a);
        return;
    }
    // Moved out and erased before the call, so the handler may start or cancel calls without
    // touching the entry it came from.
    const Handler h = std::move(it->second);
    handlers_.erase(it);
    h(a);
}

void Lookout::pump() {
    for (const Answer& a : transport_->take(0)) dispatch(a);
}

void Lookout::wait(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Answers already here are handed on even when `limit` is zero.
    pump();
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // The cast cuts off fractions, so less than a millisecond left ends the wait. With no
        // answers, a limit of 120 ms gives slices of about 50, 50 and 20.
        if (left.count() <= 0) return;
        // Short slices, so that `done` is asked again as a call gets stuck.
        for (const Answer& a : transport_->take(static_cast<int>(std::min<long>(left.count(), 50)))) dispatch(a);
    }
}

}  // namespace zemlok::lookout
