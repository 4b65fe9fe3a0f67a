// SPDX-License-Identifier: MIT
// The held working directory: watched while the path leads to it, let go
// when deleted or when the path leads elsewhere, another one adopted only
// under the owner's rules.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "handover.h"
#include "status.h"
#include "testutil.h"
#include "workdir.h"

namespace zemlok {
namespace {

// The companions here are written just before the step: no settling time.
constexpr std::chrono::milliseconds kNoSettle{0};

// The path is what the jobs write to: once it leads elsewhere, the held
// directory is let go, whatever now lies at the path is adopted only under
// the owner's rules, and nothing is read or started from a refused one.
TEST(WorkDir, ThePathIsTheContract) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        bool needsRoot;
        // What is done to `path` (the held one, moved to `moved` if at all).
        std::function<void(const std::string& path, const std::string& moved)> act;
        WorkDir::Lost lost;  // Lost::No: the directory at the path adopted
    };
    const auto mkdirMode = [](const std::string& p, mode_t mode) {
        ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
        zt::writeFile(p + "/a.Yel", "");
        ASSERT_EQ(::symlink(ZEMLOK_PROBE, (p + "/DerIr2.Exe").c_str()), 0);
    };
    const auto moveAway = [](const std::string& p, const std::string& m) {
        ASSERT_EQ(::rename(p.c_str(), m.c_str()), 0);
    };
    const Case cases[] = {
        {"renamed away, nothing at the path", false, moveAway, WorkDir::Lost::Elsewhere},
        {"renamed away, a file at the path", false,
         [&](const std::string& p, const std::string& m) {
             moveAway(p, m);
             zt::writeFile(p, "");
         },
         WorkDir::Lost::Elsewhere},
        {"renamed away, the owner's new one at the path", false,
         [&](const std::string& p, const std::string& m) {
             moveAway(p, m);
             mkdirMode(p, 0755);
         },
         WorkDir::Lost::No},
        {"the owner's, open to every account", false,
         [&](const std::string& p, const std::string& m) {
             moveAway(p, m);
             mkdirMode(p, 0777);
         },
         WorkDir::Lost::Open},
        {"the owner's, open to every account but sticky", false,
         [&](const std::string& p, const std::string& m) {
             moveAway(p, m);
             mkdirMode(p, 01777);
         },
         WorkDir::Lost::No},
        {"another account's", true,
         [&](const std::string& p, const std::string& m) {
             moveAway(p, m);
             mkdirMode(p, 0755);
             ASSERT_EQ(::chown(p.c_str(), 4242, 4242), 0);
         },
         WorkDir::Lost::Foreign},
        {"another account's, mounted over", true,
         [&](const std::string& p, const std::string&) {
             const std::string other = p + ".other";
             mkdirMode(other, 0755);
             ASSERT_EQ(::chown(other.c_str(), 4242, 4242), 0);
             ASSERT_EQ(::mount(other.c_str(), p.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
         },
         WorkDir::Lost::Foreign},
    };
    bool skipped = false;
    for (const Case& c : cases) {
        if (c.needsRoot && !root) {
            skipped = true;
            continue;
        }
        zt::TempDir top;
        const std::string path = top / "status", moved = top / "moved";
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        zt::writeFile(path + "/b.Red", "");
        WorkDir held = WorkDir::hold(path);
        EXPECT_FALSE(held.refresh()) << c.name << ": unchanged";
        c.act(path, moved);
        EXPECT_TRUE(held.refresh()) << c.name;
        EXPECT_EQ(held.lost(), c.lost) << c.name;
        EXPECT_EQ(held.ok(), c.lost == WorkDir::Lost::No) << c.name;
        EXPECT_EQ(scan(held, zt::lookout()), c.lost == WorkDir::Lost::No ? color::Warning : color::None) << c.name;
        if (c.lost != WorkDir::Lost::No) {
            EXPECT_EQ(HandOver(kNoSettle).step(color::Warning, "", held, zt::lookout()).result, SwitchResult::Stay)
                << c.name;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_FALSE(zt::entryExists(path + "/probe.out")) << c.name;
        }
        ::umount2(path.c_str(), MNT_DETACH);
    }
    if (skipped) GTEST_SKIP() << "needs root for another owner's directory (the rest passed)";
}

// Let go, it follows the path as it changes: a refusal gives way to the
// owner's directory made there, and to the first one moved back.
TEST(WorkDir, LetGoItFollowsThePath) {
    zt::TempDir top;
    const std::string path = top / "status", moved = top / "moved";
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    WorkDir held = WorkDir::hold(path);
    ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
    ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
    EXPECT_TRUE(held.refresh());
    EXPECT_EQ(held.lost(), WorkDir::Lost::Open);
    const std::int64_t since = held.lostSince();
    ASSERT_EQ(::rmdir(path.c_str()), 0);
    EXPECT_FALSE(held.refresh());
    EXPECT_EQ(held.lost(), WorkDir::Lost::Elsewhere);
    EXPECT_GE(held.lostSince(), since);
    ASSERT_EQ(::rename(moved.c_str(), path.c_str()), 0);
    zt::writeFile(path + "/c.Flr", "");
    EXPECT_TRUE(held.refresh());
    EXPECT_EQ(held.lost(), WorkDir::Lost::No);
    EXPECT_EQ(scan(held, zt::lookout()), color::Failure);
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
