// SPDX-License-Identifier: MIT
#include "inprocess.h"

#include <condition_variable>
#include <mutex>
#include <type_traits>
#include <unordered_set>
#include <utility>

namespace zemlok::lookout {

struct InProcessTransport::Inbox {
    std::mutex m;
    std::condition_variable came;
    std::deque<Answer> answers;
    // Made at the first answerFd(): a byte when answers come to an inbox
    // taken empty; one at most until the client takes again.
    sys::Fd wakeRead, wakeWrite;
    bool woken = false;
    std::unordered_set<CallId> asked;  // answers still owed, or standing

    // A full socket already has its byte; a failed one wakes no loop, whose
    // next take() finds the answers all the same.
    void wake() { (void)sys::sendSome(wakeWrite, "!", -1); }

    void put(Answer a) {
        std::lock_guard lock(m);
        answers.push_back(std::move(a));
        came.notify_one();
        if (wakeWrite.ok() && !std::exchange(woken, true)) wake();
    }
};

InProcessTransport::InProcessTransport(std::shared_ptr<Server> server)
    : server_(std::move(server)), inbox_(std::make_shared<Inbox>()) {}

Server::Reply InProcessTransport::inbox() const {
    return [inbox = inbox_](Answer a) { inbox->put(std::move(a)); };
}

InProcessTransport::~InProcessTransport() {
    std::unordered_set<CallId> asked;
    {
        std::lock_guard lock(inbox_->m);
        asked.swap(inbox_->asked);
    }
    for (const CallId id : asked) server_->handle(Cancel{id}, {});
}

void InProcessTransport::send(Request r) {
    std::visit(
        [this](const auto& req) {
            using R = std::decay_t<decltype(req)>;
            if constexpr (std::is_same_v<R, Cancel>) {
                std::lock_guard lock(inbox_->m);
                inbox_->asked.erase(req.id);
            } else if constexpr (requires { req.id; }) {
                std::lock_guard lock(inbox_->m);
                inbox_->asked.insert(req.id);
            }
        },
        r);
    server_->handle(std::move(r), inbox());
}

std::deque<Answer> InProcessTransport::take(int ms) {
    Inbox& in = *inbox_;
    std::unique_lock lock(in.m);
    if (std::exchange(in.woken, false)) {
        std::string byte;
        std::vector<sys::Fd> none;
        (void)sys::receiveSome(in.wakeRead, byte, none, false);  // the byte only; answers are in the inbox
    }
    if (ms > 0) in.came.wait_for(lock, std::chrono::milliseconds(ms), [&in] { return !in.answers.empty(); });
    std::deque<Answer> got = std::exchange(in.answers, {});
    for (const Answer& a : got)
        if (!std::holds_alternative<LinkKind>(a)) in.asked.erase(callOf(a));
    return got;
}

int InProcessTransport::answerFd() {
    Inbox& in = *inbox_;
    std::lock_guard lock(in.m);
    if (!in.wakeRead.ok())
        if (auto pair = sys::socketPair(); pair.ok()) {
            std::tie(in.wakeRead, in.wakeWrite) = std::move(*pair);
            // Answers already waiting count as come.
            if (!in.answers.empty() && !std::exchange(in.woken, true)) in.wake();
        }
    return in.wakeRead.get();
}

}  // namespace zemlok::lookout
