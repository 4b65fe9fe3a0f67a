// SPDX-License-Identifier: MIT
// The lanes' promise: a job that never returns (a mount that stopped
// answering) holds its own lane and no other, is told stuck, and what was
// queued behind it for nothing is dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "lookout/lanes.h"

namespace zemlok::lookout {
namespace {

using namespace std::chrono_literals;

// A one-way gate: open_ never goes back to false, so a wait() that begins after open() returns at
// once, and the predicate keeps a spurious wakeup from letting a waiter through early.
class Latch {
public:
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Polls `done` for up to five seconds (a loaded machine included).
template <class F>
bool eventually(F done) {
    for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return done();
}

TEST(Lanes, AJobThatDoesNotReturnHoldsItsLaneOnly) {
    auto latch = std::make_shared<Latch>();
    auto queuedRan = std::make_shared<std::atomic<bool>>(false);
    auto purgedRan = std::make_shared<std::atomic<bool>>(false);
    Lanes lanes([](const std::string&) {});
    constexpr Lanes::Key kStalled = 1, kOther = 2;

    // Holds lane kStalled until the latch opens, so the next two jobs can only queue. The jobs
    // share ownership of the latch and the flags, which therefore live as long as a job does.
    lanes.submit(kStalled, 1, 10, [latch] { latch->wait(); });
    lanes.submit(kStalled, 2, 10, [queuedRan] { *queuedRan = true; });
    lanes.submit(kStalled, 3, 11, [purgedRan] { *purgedRan = true; });
    std::promise<void> answered;
    lanes.submit(kOther, 4, 12, [&answered] { answered.set_value(); });

    EXPECT_EQ(answered.get_future().wait_for(5s), std::future_status::ready)
        << "another lane waited for the stalled one";
    EXPECT_TRUE(eventually([&] { return lanes.stuck(kStalled); }));
    EXPECT_FALSE(lanes.stuck(kOther));
    EXPECT_FALSE(*queuedRan);

    // Must come before the latch opens, or the freed lane could run job 3 first. Only job 3 was
    // submitted under 11; job 2, under 10, must survive.
    lanes.purgeDir(11);
    latch->open();
    EXPECT_TRUE(eventually([&] { return queuedRan->load(); }));
    EXPECT_TRUE(eventually([&] { return !lanes.stuck(kStalled); }));
    EXPECT_FALSE(*purgedRan) << "a job of a dropped directory ran";
}

TEST(Lanes, ACancelledCallLeavesTheQueue) {
    auto latch = std::make_shared<Latch>();
    auto ran = std::make_shared<std::atomic<int>>(0);
    Lanes lanes([](const std::string&) {});
    lanes.submit(1, 1, 1, [latch] { latch->wait(); });
    lanes.submit(1, 2, 1, [ran] { *ran += 1; });
    lanes.submit(1, 3, 1, [ran] { *ran += 10; });
    lanes.purgeCall(2);
    latch->open();
    // The sum tells which jobs ran: 10 is job 3 alone, 1 is job 2 alone, 11 is both. The pause
    // after it gives a job 2 that runs late time to turn 10 into 11.
    EXPECT_TRUE(eventually([&] { return ran->load() == 10; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(*ran, 10);
}

}  // namespace
}  // namespace zemlok::lookout
