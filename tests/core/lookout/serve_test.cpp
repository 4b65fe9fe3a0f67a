// SPDX-License-Identifier: MIT
// The server's loop: a server without a worker thread is retried about once
// a second, however busy its client keeps the socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lookout/socket.h"

namespace zemlok::lookout {
namespace {

using namespace std::chrono_literals;

// Starved for good; counts the retries.
class Starved : public Server {
public:
    std::atomic<int> retries{0};
    void handle(Request, const Reply&) override {}
    void tellTroubleTo(Reply) override {}
    bool starved() const override { return true; }
    void retry() override { ++retries; }
    bool stuck(CallId) const override { return false; }
};

TEST(Serve, RetriesOnTimeWhileRequestsKeepComing) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    auto server = std::make_shared<Starved>();
    std::thread loop([&] { serve(pair[1], server); });
    // A request every 300 ms, more often than the retries are due.
    const std::string request = encode(Request(Cancel{1})).bytes;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 3500ms) {
        ASSERT_EQ(::write(pair[0], request.data(), request.size()), static_cast<ssize_t>(request.size()));
        std::this_thread::sleep_for(300ms);
    }
    ::close(pair[0]);  // the client is gone: the loop returns
    loop.join();
    ::close(pair[1]);
    // One at once and one a second after: four in 3.5 s, three on a machine
    // so loaded that a second slips.
    EXPECT_GE(server->retries.load(), 3);
}

}  // namespace
}  // namespace zemlok::lookout
