// SPDX-License-Identifier: MIT
// Descriptor ownership at the door: one owner closes, exactly once, and a
// descriptor passed over a socket arrives as an owned one of its own. And
// the door's one error shape: failures name their call, a socket tells
// "nothing now" from "peer gone", and a signal neither fails a call nor
// stretches or shortens a wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sys.h"

namespace zemlok {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

TEST(Fd, MovesHandOwnershipOnAndTheLastOwnerCloses) {
    int raw = -1;
    {
        sys::Fd a(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(a.ok());
        raw = a.get();
        sys::Fd b(std::move(a));
        sys::Fd c;
        c = std::move(b);
        EXPECT_FALSE(a.ok());
        EXPECT_FALSE(b.ok());
        EXPECT_EQ(c.get(), raw);
        sys::Fd& same = c;    // through a reference, as a container's shuffle would do it
        c = std::move(same);  // self-assignment keeps it
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw));

    sys::Fd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int released = kept.release();
    kept.reset();
    EXPECT_TRUE(isOpen(released));  // released: no longer the Fd's to close
    ::close(released);
}

TEST(Fd, PassedOverASocketArrivesOwned) {
    auto pair = sys::socketPair();
    ASSERT_TRUE(pair.ok()) << pair.message();
    const sys::Result<sys::Dir> root = sys::Dir::open("/");
    ASSERT_TRUE(root.ok()) << root.message();
    const sys::Result<sys::Fd> held = sys::duplicate(*root);
    ASSERT_TRUE(held.ok()) << held.message();
    ASSERT_TRUE(sys::sendAll(pair->first, "x", *held).ok());

    std::string got;
    std::vector<sys::Fd> fds;
    const sys::Result<std::size_t> n = sys::receiveSome(pair->second, got, fds, true);
    ASSERT_TRUE(n.ok()) << n.message();
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(got, "x");
    ASSERT_EQ(fds.size(), 1u);
    EXPECT_NE(fds[0].get(), held->get());
    EXPECT_TRUE(sys::sameDirectory(fds[0], *root));
}

TEST(Errors, NameTheCallAndWhatItWorkedOn) {
    const sys::Result<sys::Dir> missing = sys::Dir::open("/nonexistent/zemlok");
    EXPECT_EQ(missing.error(), ENOENT);
    EXPECT_EQ(missing.message(), "open /nonexistent/zemlok: " + std::string(std::strerror(ENOENT)));
    // Through a Dir that holds nothing, every call fails alike.
    const sys::Dir none;
    EXPECT_EQ(sys::infoOf(none).error(), EBADF);
    EXPECT_EQ(sys::createEmpty(none, "x").error(), EBADF);
    EXPECT_EQ(sys::forEachEntry(none, [](std::string_view, sys::Kind) {}).error(), EBADF);
}

// On a socket, 0 is "nothing now" and the peer gone is an error, whichever
// way the bytes go.
TEST(Socket, NothingNowAndPeerGoneAreTold) {
    struct Case {
        const char* what;
        bool peerClosed;
        bool pending;  // a byte written before
        bool wait;     // receive waiting
        long got;      // bytes received, or -1 for the error
    };
    const Case cases[] = {
        {"empty, not waiting", false, false, false, 0},      {"a byte there", false, true, false, 1},
        {"a byte, then the peer gone", true, true, true, 1}, {"peer gone, not waiting", true, false, false, -1},
        {"peer gone, waiting", true, false, true, -1},
    };
    for (const Case& c : cases) {
        auto pair = sys::socketPair();
        ASSERT_TRUE(pair.ok());
        if (c.pending) {
            ASSERT_TRUE(sys::sendAll(pair->first, "x").ok());
        }
        if (c.peerClosed) pair->first.reset();
        std::string got;
        std::vector<sys::Fd> fds;
        const sys::Result<std::size_t> n = sys::receiveSome(pair->second, got, fds, c.wait);
        if (c.got < 0) {
            EXPECT_EQ(n.error(), EPIPE) << c.what << ": " << n.message();
        } else {
            ASSERT_TRUE(n.ok()) << c.what << ": " << n.message();
            EXPECT_EQ(*n, static_cast<std::size_t>(c.got)) << c.what;
        }
    }

    // Sending: a full socket takes nothing now; a closed peer is an error
    // (and no SIGPIPE ends the test).
    auto pair = sys::socketPair();
    ASSERT_TRUE(pair.ok());
    const std::string block(64 * 1024, 'x');
    sys::Result<std::size_t> sent = std::size_t{1};
    for (int i = 0; i < 1000 && sent.ok() && *sent > 0; ++i) sent = sys::sendSome(pair->first, block, -1);
    ASSERT_TRUE(sent.ok()) << sent.message();
    EXPECT_EQ(*sent, 0u);
    pair->second.reset();
    EXPECT_EQ(sys::sendSome(pair->first, "x", -1).error(), EPIPE);
    EXPECT_EQ(sys::sendAll(pair->first, "x").error(), EPIPE);
}

// A signal whose handler does not ask for restarts interrupts a blocking call
// with EINTR; the door makes the call again, and a wait keeps its deadline.
class SignalDuringWait : public ::testing::Test {
protected:
    void SetUp() override {
        struct sigaction sa {};
        sa.sa_handler = [](int) {};
        ::sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART
        ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old_), 0);
    }
    void TearDown() override { ::sigaction(SIGUSR1, &old_, nullptr); }

    // Signals this thread after `after`, and keeps on doing it every 20 ms
    // until `stop` is set, for 2 s at most.
    std::thread interrupter(std::chrono::milliseconds after, std::atomic<bool>& stop) {
        const pthread_t target = ::pthread_self();
        return std::thread([=, &stop] {
            std::this_thread::sleep_for(after);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (!stop && std::chrono::steady_clock::now() < end) {
                ::pthread_kill(target, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }

private:
    struct sigaction old_ {};
};

TEST_F(SignalDuringWait, TimesOutOnTimeNotEarlyNorAsAFailure) {
    auto pair = sys::socketPair();
    ASSERT_TRUE(pair.ok());
    std::atomic<bool> stop{false};
    std::thread t = interrupter(std::chrono::milliseconds(20), stop);
    const auto start = std::chrono::steady_clock::now();
    const sys::Result<bool> ready = sys::waitIo(pair->second, false, 300);
    const auto took = std::chrono::steady_clock::now() - start;
    stop = true;
    t.join();
    ASSERT_TRUE(ready.ok()) << ready.message();
    EXPECT_FALSE(*ready);
    EXPECT_GE(took, std::chrono::milliseconds(300));
    // Each signal restarting the full 300 ms would outlast the signals.
    EXPECT_LT(took, std::chrono::seconds(2));
}

TEST_F(SignalDuringWait, ReceiveWaitsOnForTheBytes) {
    auto pair = sys::socketPair();
    ASSERT_TRUE(pair.ok());
    std::atomic<bool> stop{false};
    std::thread t = interrupter(std::chrono::milliseconds(10), stop);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        (void)sys::sendAll(pair->first, "late");
    });
    std::string got;
    std::vector<sys::Fd> fds;
    const sys::Result<std::size_t> n = sys::receiveSome(pair->second, got, fds, true);
    stop = true;
    t.join();
    writer.join();
    ASSERT_TRUE(n.ok()) << n.message();
    EXPECT_EQ(got, "late");
}

}  // namespace
}  // namespace zemlok
