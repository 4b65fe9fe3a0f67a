// SPDX-License-Identifier: MIT
// Whether the tag can vouch for what it shows: the first failing source
// decides, and a cause that goes on keeps the time it began.
#include <gtest/gtest.h>

#include <cerrno>

#include "sight.h"
#include "workdir.h"

namespace zemlok {
namespace {

// Checks how judgeSight turns the observed troubles, the time and the previous Sight into one
// cause of blindness and the time it began. The first test starts from an empty Sight and sets
// several troubles at once in some rows to pin down which one wins. The second passes an earlier
// verdict back in to show when its time is kept. The clock is this fixed number, so the expected
// times are exact.
constexpr std::int64_t kNow = 1'000'000;
// SightInputs takes the loss as a plain number, hence the casts from the enum.
constexpr auto kLost = static_cast<std::uint8_t>(WorkDir::Lost::Deleted);
constexpr auto kUnmounted = static_cast<std::uint8_t>(WorkDir::Lost::Unmounted);
constexpr auto kElsewhere = static_cast<std::uint8_t>(WorkDir::Lost::Elsewhere);
constexpr auto kForeign = static_cast<std::uint8_t>(WorkDir::Lost::Foreign);

TEST(JudgeSight, FirstFailingSourceDecides) {
    struct Case {
        const char* name;
        SightInputs in;
        Blind want;
        std::int64_t since;
    };
    using std::chrono::milliseconds;
    // The limit for a late read is 3 s: 2999 ms is still seeing, 3500 ms is not. The start is then
    // counted back in whole seconds, giving kNow - 3.
    const Case cases[] = {
        {"all well", {}, Blind::No, 0},
        {"a read late, but not for long", {.unanswered = milliseconds(2999)}, Blind::No, 0},
        {"not answering for 3 s", {.unanswered = milliseconds(3500)}, Blind::NotAnswering, kNow - 3},
        {"cannot list", {.readError = EACCES}, Blind::Unreadable, kNow},
        {"deleted, at the time it was", {.lost = kLost, .lostSince = kNow - 60}, Blind::Deleted, kNow - 60},
        {"unmounted", {.lost = kUnmounted, .lostSince = kNow - 5, .readError = EBADF}, Blind::Unmounted, kNow - 5},
        {"the path leads elsewhere", {.lost = kElsewhere, .lostSince = kNow - 2}, Blind::Elsewhere, kNow - 2},
        {"the path leads to another account's", {.lost = kForeign, .lostSince = kNow - 1}, Blind::Replaced, kNow - 1},
        {"cannot hold", {.cannotHold = "permission denied", .readError = EBADF}, Blind::CannotHold, kNow},
        {"no thread, over a late read",
         {.trouble = "no thread", .unanswered = milliseconds(9000)},
         Blind::NoThread,
         kNow},
        {"helper stopped", {.lookoutStopped = true, .readError = EACCES}, Blind::LookoutStopped, kNow},
        {"helper gone, over everything",
         {.lookoutGone = true, .trouble = "x", .lost = kLost, .readError = EACCES},
         Blind::LookoutGone,
         kNow},
    };
    for (const Case& c : cases) {
        // With no earlier verdict, a cause that brings no time of its own begins at kNow.
        const Sight s = judgeSight(c.in, kNow, Sight{});
        EXPECT_EQ(static_cast<int>(s.why), static_cast<int>(c.want)) << c.name;
        EXPECT_EQ(s.since, c.since) << c.name;
        EXPECT_EQ(s.seeing(), c.want == Blind::No) << c.name;
    }
}

TEST(JudgeSight, AGoingCauseKeepsItsTimeAndANewOneStartsNow) {
    const SightInputs unreadable{.readError = EACCES};
    const Sight first = judgeSight(unreadable, kNow, Sight{});
    // The same cause 30 s later keeps the first time, so its age can be told from since.
    EXPECT_EQ(judgeSight(unreadable, kNow + 30, first).since, kNow);
    // Another cause, or another errno, is news.
    EXPECT_EQ(judgeSight({.readError = EIO}, kNow + 30, first).since, kNow + 30);
    EXPECT_EQ(judgeSight({.lookoutStopped = true}, kNow + 40, first).since, kNow + 40);
    // Seen again: no time is kept for the next blindness.
    EXPECT_EQ(judgeSight({}, kNow + 50, first), Sight{});
}

}  // namespace
}  // namespace zemlok
