// SPDX-License-Identifier: MIT
// The held working directory: followed when moved, let go when deleted,
// another one adopted only from the same owner, never looked up by path
// while it lives.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "handover.h"
#include "status.h"
#include "testutil.h"
#include "workdir.h"

namespace zemlok {
namespace {

// The companions here are written just before the step: no settling time.
constexpr std::chrono::milliseconds kNoSettle{0};

TEST(WorkDir, MovedAwayItIsStillTheOneWatched) {
    zt::TempDir top;
    const std::string path = top / "status", moved = top / "moved";
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    WorkDir held = WorkDir::hold(path);
    ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
    // Someone else's directory at the old path, with a marker and a companion.
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    zt::writeFile(path + "/a.Yel", "");
    ASSERT_EQ(::symlink(ZEMLOK_PROBE, (path + "/DerIr2.Exe").c_str()), 0);

    EXPECT_FALSE(held.refresh());
    EXPECT_EQ(scan(held, zt::lookout()), color::None);
    EXPECT_EQ(HandOver(kNoSettle).step(color::Warning, "", held, zt::lookout()).result, SwitchResult::Stay);
    zt::writeFile(moved + "/b.Red", "");
    EXPECT_EQ(scan(held, zt::lookout()), color::Alert);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(zt::entryExists(path + "/probe.out"));
}

TEST(WorkDir, DeletedItIsLetGoAndOnlyTheSameOwnersReplacementAdopted) {
    zt::TempDir top;
    const std::string path = top / "status";
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    zt::writeFile(path + "/a.Red", "");
    WorkDir held = WorkDir::hold(path);
    EXPECT_EQ(scan(held, zt::lookout()), color::Alert);

    std::filesystem::remove_all(path);
    EXPECT_TRUE(held.refresh());  // let go
    EXPECT_FALSE(held.ok());
    EXPECT_EQ(scan(held, zt::lookout()), color::None);
    EXPECT_FALSE(held.refresh());  // nothing there yet

    // Only root can give a directory another owner; the rest runs for anyone.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);  // another owner's
        ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
        zt::writeFile(path + "/b.Flr", "");
        EXPECT_FALSE(held.refresh());
        EXPECT_EQ(scan(held, zt::lookout()), color::None);
        std::filesystem::remove_all(path);
    }

    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);  // the same owner's
    zt::writeFile(path + "/c.Grn", "");
    EXPECT_TRUE(held.refresh());
    EXPECT_EQ(scan(held, zt::lookout()), color::Green);
    if (!root) GTEST_SKIP() << "needs root to make another owner's directory (the rest passed)";
}

TEST(WorkDir, PathLongerThanTheKernelsLimitWorks) {
    zt::TempDir top;
    const std::string here = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(top.path().c_str()), 0);
    const std::string part(200, 'd');
    for (int i = 0; i < 25; ++i) {  // 5000+ bytes below top
        ASSERT_EQ(::mkdir(part.c_str(), 0755), 0);
        ASSERT_EQ(::chdir(part.c_str()), 0);
    }
    zt::writeFile("x.Red", "");
    const sys::Result<WorkDir> held = WorkDir::holdCurrent("(long)");
    ASSERT_EQ(::chdir(here.c_str()), 0);
    ASSERT_TRUE(held.ok()) << held.message();
    EXPECT_EQ(scan(*held, zt::lookout()), color::Alert);
}

TEST(WorkDir, UnreadableItReadsAsEmpty) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    zt::TempDir dir;
    zt::writeFile(dir / "a.Red", "");
    const int failed = zt::asNobody(dir.path(), [&] {
        const WorkDir held = WorkDir::hold(dir.path());
        const bool seen = scan(held, zt::lookout()) == color::Alert;
        ::chmod(dir.path().c_str(), 0300);  // still held, no longer readable
        return (seen ? 0 : 1) + (scan(held, zt::lookout()) == color::None ? 0 : 1);
    });
    EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace zemlok
