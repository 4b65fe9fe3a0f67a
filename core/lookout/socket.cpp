// SPDX-License-Identifier: MIT
#include "socket.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

namespace zemlok::lookout {

namespace {

// The client's side. It never waits to write: what the socket does not take
// now waits here and goes out as the server reads, while the answers are
// read; so the two sides can never wait on each other.
class SocketTransport : public Transport {
public:
    SocketTransport(sys::Fd sock, int pid) : sock_(std::move(sock)), pid_(pid) {}

    bool local() const override { return false; }
    int answerFd() override { return alive_ ? sock_.get() : -1; }

    ServerState state() override {
        while (pid_ > 0) {
            const sys::Result<sys::ChildEvent> got = sys::childEvent(pid_);
            // Failed: no child of ours any more (reaped elsewhere).
            const sys::ChildEvent e = got.valueOr({sys::ChildEvent::Exited, -1});
            if (e.kind == sys::ChildEvent::Nothing) break;
            if (e.kind == sys::ChildEvent::Stopped) {
                stopped_ = "was stopped by " + sys::signalName(e.code);
                continue;
            }
            if (e.kind == sys::ChildEvent::Continued) {
                stopped_.clear();
                continue;
            }
            // Ended, and reaped now.
            if (e.kind == sys::ChildEvent::Exited && got.ok()) end_ = "exited with status " + std::to_string(e.code);
            if (e.kind == sys::ChildEvent::Killed) end_ = "was killed by " + sys::signalName(e.code);
            pid_ = 0;
            alive_ = false;
        }
        if (!alive_) return {ServerState::Gone, end_.empty() ? "ended" : end_};
        if (!stopped_.empty()) return {ServerState::Stopped, stopped_};
        return {ServerState::Running, {}};
    }

    void send(Request r) override {
        const Frame f = encode(r);
        // Each descriptor goes along with a byte of its own, in order: a
        // receive takes the descriptors of one send at most, so they arrive
        // in that order, each before the frame is complete. The request
        // waits with them, keeping them open.
        const auto kept = std::make_shared<const Request>(std::move(r));
        std::size_t at = 0;
        for (const int fd : f.fds) out_.push_back({f.bytes.substr(at++, 1), fd, kept});
        if (out_.empty() || out_.back().fd >= 0) out_.emplace_back();
        out_.back().bytes.append(f.bytes, at);
        flush();
    }

    std::deque<Answer> take(int ms) override {
        flush();
        std::deque<Answer> got;
        std::vector<sys::Fd> fds;  // those of answers, in the order they need them
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (bool first = true; alive_; first = false) {
            if (first && ms > 0) {
                // Requests still going out count as waiting for their answers.
                for (;;) {
                    const auto left =
                        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
                    if (left.count() <= 0
                        || !sys::waitIo(sock_, !out_.empty(), static_cast<int>(left.count())).valueOr(false))
                        break;
                    flush();
                    if (sys::waitIo(sock_, false, 0).valueOr(false)) break;  // readable
                }
            }
            const sys::Result<std::size_t> n = sys::receiveSome(sock_, buf_, fds, false);
            if (!n.ok()) alive_ = false;
            if (!n.ok() || *n == 0) break;
        }
        fds_.insert(fds_.end(), std::make_move_iterator(fds.begin()), std::make_move_iterator(fds.end()));
        takeFrames(buf_, [&](std::string_view body) {
            // A frame that makes no sense is dropped: its call keeps waiting,
            // as for a mount that does not answer.
            if (std::optional<Answer> a = decodeAnswer(body, fds_)) got.push_back(std::move(*a));
        });
        return got;
    }

private:
    struct Chunk {
        std::string bytes;
        int fd = -1;                          // goes with the first byte
        std::shared_ptr<const Request> keep;  // whose descriptor `fd` is
    };

    void flush() {
        while (alive_ && !out_.empty()) {
            Chunk& c = out_.front();
            const sys::Result<std::size_t> n = sys::sendSome(sock_, c.bytes, c.fd);
            // A server that is gone answers nothing: every link keeps its
            // last answer, as for a mount that stopped answering.
            if (!n.ok()) alive_ = false;
            if (!n.ok() || *n == 0) return;
            c.fd = -1;
            c.keep.reset();
            c.bytes.erase(0, *n);
            if (c.bytes.empty()) out_.pop_front();
        }
    }

    const sys::Fd sock_;
    int pid_;              // the server; 0 once reaped
    std::string stopped_;  // how it was stopped, while it is
    std::string end_;      // how it ended, once reaped
    bool alive_ = true;
    std::string buf_;
    std::deque<sys::Fd> fds_;  // passed along with answers not complete yet
    std::deque<Chunk> out_;
};

// Sends `f` whole, waiting as long as it takes: the server's answers.
bool sendFrame(int sock, const Frame& f) {
    for (std::size_t i = 0; i < f.fds.size(); ++i)
        if (!sys::sendAll(sock, std::string_view(f.bytes).substr(i, 1), f.fds[i]).ok()) return false;
    return sys::sendAll(sock, std::string_view(f.bytes).substr(f.fds.size())).ok();
}

}  // namespace

std::unique_ptr<Transport> forkServer(const std::function<void(int sock)>& serveInChild) {
    sys::Result<std::pair<sys::Fd, sys::Fd>> pair = sys::socketPair();
    if (!pair.ok()) {
        errno = pair.error();
        return nullptr;
    }
    auto& [ours, theirs] = *pair;
    const sys::Result<int> pid = sys::forkHelper(theirs);
    if (pid.ok() && *pid == 0) {
        serveInChild(3);
        std::_Exit(0);
    }
    theirs.reset();
    if (!pid.ok()) {
        errno = pid.error();
        return nullptr;
    }
    return std::make_unique<SocketTransport>(std::move(ours), *pid);
}

void serve(int sock, const std::shared_ptr<Server>& server) {
    auto writing = std::make_shared<std::mutex>();
    // Answers come on the server's threads. Once the client is gone nothing
    // is left to answer for: the process ends.
    const Server::Reply reply = [sock, writing](Answer a) {
        const Frame f = encode(a);
        std::lock_guard lock(*writing);
        if (!sendFrame(sock, f)) std::_Exit(0);
    };
    server->tellTroubleTo(reply);
    std::string buf;
    std::deque<sys::Fd> fds;
    // A server without a worker tries again about once a second, and on
    // time while requests keep coming: a client that asks something every
    // second must not put the retry off for as long as it asks.
    auto nextRetry = std::chrono::steady_clock::now();
    for (;;) {
        while (server->starved()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(nextRetry - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                server->retry();
                nextRetry = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            } else if (sys::waitIo(sock, false, static_cast<int>(left)).valueOr(false)) {
                break;
            }
        }
        std::vector<sys::Fd> came;
        if (!sys::receiveSome(sock, buf, came, true).ok()) return;
        fds.insert(fds.end(), std::make_move_iterator(came.begin()), std::make_move_iterator(came.end()));
        bool broken = false;
        takeFrames(buf, [&](std::string_view body) {
            std::optional<Request> r = decodeRequest(body, fds);
            if (!r) broken = true;
            if (!broken) server->handle(std::move(*r), reply);
        });
        if (broken) return;
    }
}

}  // namespace zemlok::lookout
