// SPDX-License-Identifier: MIT
#include "start.h"

#include "../lookout/inprocess.h"
#include "../lookout/socket.h"
#include "worker.h"

namespace zemlok::helper {

namespace {

// A helper process joined to a new socket. A replacement is forked from a
// process that has threads by then: the child takes nothing of theirs (it
// makes no call into the toolkit, its lanes and their locks are made anew,
// and the C library keeps malloc and stdio usable in such a child).
std::unique_ptr<lookout::Transport> forkHelper() {
    return lookout::forkServer([](int sock) { lookout::serve(sock, Worker::make(true)); });
}

}  // namespace

std::unique_ptr<lookout::Lookout> startHelper() {
    std::unique_ptr<lookout::Transport> transport = forkHelper();
    if (!transport) return nullptr;
    return std::make_unique<lookout::Lookout>(std::move(transport), forkHelper);
}

std::unique_ptr<lookout::Lookout> localLookout() {
    const std::shared_ptr<Worker> worker = Worker::make(false);
    auto transport = std::make_unique<lookout::InProcessTransport>(worker);
    worker->tellTroubleTo(transport->inbox());
    return std::make_unique<lookout::Lookout>(std::move(transport));
}

}  // namespace zemlok::helper
