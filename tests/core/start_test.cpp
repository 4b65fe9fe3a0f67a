// SPDX-License-Identifier: MIT
// Opening a companion for a start (openCompanion: what is trusted) and the
// start contract (sys::startDetached), checked by the probe: exact argv
// without a shell, working directory, only descriptors 0 to 2, its own
// session, stdin from /dev/null, no zombie; failures detected.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "companiontrust.h"
#include "sys.h"
#include "testutil.h"

namespace zemlok {
namespace {

// Whether this process has any child left, running or zombie.
bool haveChildren() {
    int status = 0;
    return !(::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD);
}

// The directory at `path`, held; one that holds nothing when it cannot be.
sys::Dir held(const std::string& path) { return sys::Dir::open(path).valueOr({}); }

// The probe, opened for a start from a link in a fresh directory.
sys::Program openProbe(const zt::TempDir& dir) {
    if (!zt::entryExists(dir / "probe")) ::symlink(ZEMLOK_PROBE, (dir / "probe").c_str());
    sys::Result<sys::Program> p = openCompanion(held(dir.path()), "probe");
    EXPECT_TRUE(p.ok()) << p.message();
    return std::move(p).valueOr({});
}

TEST(StartDetached, Contract) {
    zt::TempDir dir;
    // Descriptors of ours that a careless start would pass on: one plain, a
    // pipe, and one above a gap.
    const int plain = ::open("/dev/null", O_RDONLY);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int high = ::fcntl(plain, F_DUPFD, 100);
    ASSERT_TRUE(plain >= 3 && high >= 100);

    // argv[0] is passed as given: the program is executed by descriptor.
    const std::vector<std::string> argv = {"no/such/path", "a b  c", "$(x)", "`id`", "*", "'\"", ""};
    ASSERT_TRUE(sys::startDetached(held(dir.path()), openProbe(dir), argv).ok());
    EXPECT_FALSE(haveChildren());  // the intermediate was reaped; the companion is not ours

    const auto rec = zt::waitForProbe(dir.path());
    ::close(plain), ::close(high), ::close(pipeFds[0]), ::close(pipeFds[1]);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->at("arg"), argv);  // uninterpreted, blanks and empty kept
    EXPECT_EQ(rec->at("cwd"), std::vector<std::string>{dir.path()});
    EXPECT_EQ(rec->at("fd"), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(rec->at("stdin"), std::vector<std::string>{"/dev/null"});
    EXPECT_EQ(rec->at("sid"), rec->at("pid"));  // leads a session of its own
    EXPECT_NE(rec->at("sid").front(), std::to_string(::getsid(0)));

    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the probe has ended by now
    EXPECT_FALSE(haveChildren());                                 // and left no zombie with us
}

TEST(StartDetached, TheOpenedFileRunsEvenWhenTheNameIsReplaced) {
    zt::TempDir dir;
    const sys::Program probe = openProbe(dir);
    ASSERT_EQ(::unlink((dir / "probe").c_str()), 0);
    zt::writeFile(dir / "probe", "#!/bin/sh\necho impostor > impostor.out\n", 0755);
    ASSERT_TRUE(sys::startDetached(held(dir.path()), probe, {"probe", "SW3"}).ok());
    ASSERT_TRUE(zt::waitForProbe(dir.path()));
    EXPECT_FALSE(zt::entryExists(dir / "impostor.out"));
}

TEST(StartDetached, ScriptGetsItsArgumentThroughItsInterpreter) {
    zt::TempDir dir;
    zt::writeFile(dir / "DerIr3.Exe", "#!/bin/sh\necho \"$1\" > got.part && mv got.part probe.out\n", 0755);
    const sys::Result<sys::Program> script = openCompanion(held(dir.path()), "DerIr3.Exe");
    ASSERT_TRUE(script.ok()) << script.message();
    ASSERT_TRUE(sys::startDetached(held(dir.path()), *script, {dir / "DerIr3.Exe", "SW3"}).ok());
    ASSERT_TRUE(zt::waitForProbe(dir.path()));
    EXPECT_EQ(zt::readFile(dir / "probe.out"), "SW3\n");
}

// Wherever it lies, a script reads itself as /dev/fd/N, and that path leads
// to no directory: an interpreter that puts its script's directory first on
// its module path finds nothing of the companion's directory there.
struct ZeroCase {
    const char* what;
    mode_t dirMode;
};

void PrintTo(const ZeroCase& c, std::ostream* os) { *os << c.what; }

const ZeroCase kZero[] = {
    {"private directory", 0700},
    {"sticky world-writable directory", 01777},
    {"group-writable directory", 0770},
};

class ScriptName : public ::testing::TestWithParam<ZeroCase> {};

TEST_P(ScriptName, LeadsToNoDirectory) {
    const ZeroCase& c = GetParam();
    zt::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), c.dirMode), 0);
    zt::writeFile(dir / "DerIr3.Exe",
                  "#!/bin/sh\n{ echo \"$0\"; readlink \"$0\"; } > got.part && mv got.part probe.out\n", 0755);
    const sys::Result<sys::Program> script = openCompanion(held(dir.path()), "DerIr3.Exe");
    ASSERT_TRUE(script.ok()) << script.message();
    ASSERT_TRUE(sys::startDetached(held(dir.path()), *script, {dir / "DerIr3.Exe", "SW3"}).ok());
    ASSERT_TRUE(zt::waitForProbe(dir.path()));
    const std::string got = zt::readFile(dir / "probe.out").value_or("");
    EXPECT_EQ(got.rfind("/dev/fd/", 0), 0u) << got;
    EXPECT_NE(got.find("\n/memfd:DerIr3.Exe"), std::string::npos) << got;
    EXPECT_EQ(got.find(dir.path()), std::string::npos) << got;
}

INSTANTIATE_TEST_SUITE_P(Table, ScriptName, ::testing::ValuesIn(kZero));

// A script still open for writing is not started half-written: refused
// until its writer closes it, then copied whole.
TEST(StartDetached, ScriptOpenForWritingWaitsForItsWriter) {
    zt::TempDir dir;
    zt::writeFile(dir / "DerIr3.Exe", "#!/bin/sh\necho whole > probe.out\n", 0755);
    const int writer = ::open((dir / "DerIr3.Exe").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    const sys::Result<sys::Program> busy = openCompanion(held(dir.path()), "DerIr3.Exe");
    EXPECT_FALSE(busy.ok());
    EXPECT_NE(busy.message().find("still open for writing"), std::string::npos) << busy.message();
    ::close(writer);
    const sys::Result<sys::Program> p = openCompanion(held(dir.path()), "DerIr3.Exe");
    ASSERT_TRUE(p.ok()) << p.message();
    ASSERT_TRUE(sys::startDetached(held(dir.path()), *p, {dir / "DerIr3.Exe", "SW3"}).ok());
    ASSERT_TRUE(zt::waitForProbe(dir.path()));
    EXPECT_EQ(zt::readFile(dir / "probe.out"), "whole\n");
}

// A companion's search path keeps only directories where a program found by
// name is ours or root's; what it leaves out is named, missing ones are not.
TEST(SafeSearchPath, LeavesOutWhatOthersCanFill) {
    zt::TempDir dir;
    const std::string open = dir / "open", sticky = dir / "sticky", mine = dir / "mine";
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(sticky.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(mine.c_str(), 0755), 0);
    const std::string below = open + "/below";  // ours, but in a directory others may rename it in
    ASSERT_EQ(::mkdir(below.c_str(), 0755), 0);
    const SearchPath got =
        safeSearchPath(mine + "::bin:.:" + open + ":" + sticky + ":" + below + ":" + dir / "missing" + ":/usr/bin");
    EXPECT_EQ(got.kept, mine + ":/usr/bin");
    const std::vector<std::string> want = {
        "\"\" (empty: the working directory)",
        "bin (relative: in the working directory)",
        ". (relative: in the working directory)",
        open + " (another account can add programs to it)",
        sticky + " (another account can add programs to it)",
        below + " (another account can replace an entry on its way)",
    };
    EXPECT_EQ(got.refused, want);
}

// What openCompanion refuses, and why; a file of another owner takes root to make.
struct RefuseCase {
    const char* what;
    std::string content;  // "-": nothing; "dir": a directory; "fifo"; "copy": the probe's bytes
    mode_t mode;
    uid_t owner;
    const char* why;  // a part of the reason given
};

void PrintTo(const RefuseCase& c, std::ostream* os) { *os << c.what; }

const RefuseCase kRefusals[] = {
    {"no such file", "-", 0, 0, "No such file"},
    {"a directory", "dir", 0755, 0, "not a regular file"},
    {"a FIFO (never opened)", "fifo", 0755, 0, "not a regular file"},
    {"not executable", "#!/bin/sh\nexit 0\n", 0644, 0, "not executable"},
    {"group-writable", "copy", 0775, 0, "writable by group or others"},
    {"world-writable", "copy", 0757, 0, "writable by group or others"},
    {"owned by another user", "copy", 0755, 4242, "owned by uid 4242"},
    {"missing interpreter", "#!/nonexistent/sh\nexit 0\n", 0755, 0, "interpreter /nonexistent/sh"},
    {"no interpreter named", "#!  \nexit 0\n", 0755, 0, "no interpreter"},
    {"DOS line ends", "#!/bin/sh\r\nexit 0\r\n", 0755, 0,
     "interpreter /bin/sh\\r named in its first line was not found"},
    {"relative interpreter", "#!sh\nexit 0\n", 0755, 0,
     "interpreter sh named in its first line is not an absolute path"},
    {"set-user-ID", "copy", 04755, 0, "set-user-ID"},
    {"a link of another user's", "link", 0, 4242, "it is a link owned by uid 4242"},
    {"a link on the way of another user's", "link2", 0, 4242, "the link hop on its way is owned by uid 4242"},
    {"dangling link", "dangling", 0, 0, "its link leads nowhere (nothing-here: No such file"},
    {"link loop", "loop", 0, 0, "more than 40 links in a row"},
    {"hard link in a directory others can write", "hardlink", 0755, 0, "other hard links"},
};

class Refuse : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(Refuse, GivesTheReason) {
    const RefuseCase& c = GetParam();
    if (c.owner && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a file another owner";
    zt::TempDir dir;
    const std::string exe = dir / "DerIr3.Exe";
    if (c.content == "dir")
        ASSERT_EQ(::mkdir(exe.c_str(), c.mode), 0);
    else if (c.content == "link" || c.content == "link2") {
        // DerIr3.Exe -> (hop ->) the probe; the other user's link is the last.
        const std::string last = c.content == "link" ? exe : dir / "hop";
        if (c.content == "link2") {
            ASSERT_EQ(::symlink("hop", exe.c_str()), 0);
        }
        ASSERT_EQ(::symlink(ZEMLOK_PROBE, last.c_str()), 0);
        ASSERT_EQ(::lchown(last.c_str(), c.owner, c.owner), 0);
    } else if (c.content == "dangling")
        ASSERT_EQ(::symlink("nothing-here", exe.c_str()), 0);
    else if (c.content == "loop")
        ASSERT_EQ(::symlink("DerIr3.Exe", exe.c_str()), 0);
    else if (c.content == "hardlink") {
        // Root's program with a second name, in a directory others may add to.
        std::filesystem::copy_file(ZEMLOK_PROBE, dir / "elsewhere");
        ASSERT_EQ(::link((dir / "elsewhere").c_str(), exe.c_str()), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    } else if (c.content == "fifo")
        ASSERT_EQ(::mkfifo(exe.c_str(), c.mode), 0);
    else if (c.content == "copy")
        std::filesystem::copy_file(ZEMLOK_PROBE, exe);
    else if (c.content != "-")
        zt::writeFile(exe, c.content, c.mode);
    if (c.content == "copy") {
        ASSERT_EQ(::chmod(exe.c_str(), c.mode), 0);
    }
    if (c.owner && c.content.rfind("link", 0) != 0) {
        ASSERT_EQ(::chown(exe.c_str(), c.owner, c.owner), 0);
    }
    const sys::Result<sys::Program> p = openCompanion(held(dir.path()), "DerIr3.Exe");
    EXPECT_FALSE(p.ok());
    EXPECT_NE(p.message().find(c.why), std::string::npos) << p.message();
}

INSTANTIATE_TEST_SUITE_P(Table, Refuse, ::testing::ValuesIn(kRefusals));

// A companion of our own, whose "#!" names an interpreter: the interpreter
// runs as we do, so it is held to the companion's rules or refused with its
// name. It is a copy of /bin/sh in a directory of its own, `interp`, unless
// the row says otherwise; a file or link of another owner takes root to make.
struct InterpreterCase {
    const char* what;
    mode_t mode;         // of the copy
    uid_t owner;         // of the copy
    uid_t linkOwner;     // when not 0: named through interp/via, a link of this owner, to the copy
    mode_t dirMode;      // of interp
    const char* nested;  // when set: the copy is this script instead, in interp/sh
    const char* why;     // a part of the reason given; "" when it is started
};

void PrintTo(const InterpreterCase& c, std::ostream* os) { *os << c.what; }

const InterpreterCase kInterpreters[] = {
    {"trusted", 0755, 0, 0, 0755, nullptr, ""},
    {"owned by another user", 0755, 4242, 0, 0755, nullptr,
     "interpreter INTERP/sh named in its first line: owned by uid 4242"},
    {"group-writable", 0775, 0, 0, 0755, nullptr, "interpreter INTERP/sh named in its first line: writable by group"},
    {"set-user-ID", 04755, 0, 0, 0755, nullptr, "interpreter INTERP/sh named in its first line: set-user-ID"},
    {"not executable", 0644, 0, 0, 0755, nullptr, "interpreter INTERP/sh named in its first line: not executable"},
    {"a link of another user's", 0755, 0, 4242, 0755, nullptr,
     "interpreter INTERP/via named in its first line: it is a link owned by uid 4242"},
    {"in a directory others can write", 0755, 0, 0, 0777, nullptr,
     "interpreter INTERP/sh named in its first line: another account can replace an entry on its way"},
    {"a script of ours with a trusted interpreter", 0755, 0, 0, 0755, "#!/bin/sh\nexec /bin/sh \"$@\"\n", ""},
    {"a script whose interpreter is another user's", 0755, 0, 0, 0755, "#!INTERP/theirs\n",
     "interpreter INTERP/sh named in its first line: interpreter INTERP/theirs named in its first line: owned by uid "
     "4242"},
};

class RefuseInterpreter : public ::testing::TestWithParam<InterpreterCase> {};

TEST_P(RefuseInterpreter, HeldToTheCompanionsRules) {
    const InterpreterCase& c = GetParam();
    const bool theirs =
        c.owner || c.linkOwner || (c.nested && std::string(c.nested).find("theirs") != std::string::npos);
    if (theirs && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a file another owner";
    zt::TempDir dir;
    const std::string interp = dir / "interp";
    const auto named = [&interp](std::string text) {
        for (std::size_t at; (at = text.find("INTERP")) != std::string::npos;) text.replace(at, 6, interp);
        return text;
    };
    ASSERT_EQ(::mkdir(interp.c_str(), 0755), 0);
    if (c.nested) {
        zt::writeFile(interp + "/sh", named(c.nested), c.mode);
        if (theirs) {
            std::filesystem::copy_file("/bin/sh", interp + "/theirs");
            ASSERT_EQ(::chown((interp + "/theirs").c_str(), 4242, 4242), 0);
        }
    } else {
        std::filesystem::copy_file("/bin/sh", interp + "/sh");
    }
    ASSERT_EQ(::chmod((interp + "/sh").c_str(), c.mode), 0);
    if (c.owner) {
        ASSERT_EQ(::chown((interp + "/sh").c_str(), c.owner, c.owner), 0);
    }
    if (c.linkOwner) {
        ASSERT_EQ(::symlink("sh", (interp + "/via").c_str()), 0);
        ASSERT_EQ(::lchown((interp + "/via").c_str(), c.linkOwner, c.linkOwner), 0);
    }
    ASSERT_EQ(::chmod(interp.c_str(), c.dirMode), 0);
    const std::string path = interp + (c.linkOwner ? "/via" : "/sh");
    zt::writeFile(dir / "DerIr3.Exe", "#!" + path + "\necho ran > probe.out\n", 0755);
    const sys::Result<sys::Program> p = openCompanion(held(dir.path()), "DerIr3.Exe");
    if (*c.why == '\0') {
        ASSERT_TRUE(p.ok()) << p.message();
        ASSERT_TRUE(sys::startDetached(held(dir.path()), *p, {dir / "DerIr3.Exe", "SW3"}).ok());
        EXPECT_TRUE(zt::waitForProbe(dir.path()));
    } else {
        EXPECT_FALSE(p.ok());
        EXPECT_NE(p.message().find(named(c.why)), std::string::npos) << p.message();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RefuseInterpreter, ::testing::ValuesIn(kInterpreters));

// A companion, or the interpreter of one, on a file system mounted noexec:
// refused with the mount named, not left to the exec's "Permission denied".
TEST(Refuse, NoexecMountIsNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system noexec";
    zt::TempDir dir;
    const std::string mnt = dir / "noexec";
    ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
    if (std::system(("mount -t tmpfs -o noexec,size=4m tmpfs '" + mnt + "'").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const auto unmount = [&mnt] { return std::system(("umount '" + mnt + "'").c_str()); };
    std::filesystem::copy_file(ZEMLOK_PROBE, mnt + "/DerIr3.Exe");
    std::filesystem::copy_file("/bin/sh", mnt + "/sh");
    zt::writeFile(dir / "DerIr3.Exe", "#!" + mnt + "/sh\necho ran > probe.out\n", 0755);
    const std::string noexec = "the file system at " + mnt + " is mounted noexec";
    std::string why = openCompanion(held(mnt), "DerIr3.Exe").message();
    EXPECT_NE(why.find(noexec), std::string::npos) << why;
    why = openCompanion(held(dir.path()), "DerIr3.Exe").message();
    EXPECT_NE(why.find("interpreter " + mnt + "/sh named in its first line: " + noexec), std::string::npos) << why;
    EXPECT_EQ(unmount(), 0);
}

TEST(StartDetached, ExecFailureIsDetectedAndReported) {
    zt::TempDir dir;
    zt::writeFile(dir / "DerIr3.Exe", "echo started > probe.out\n", 0755);  // no "#!": no shell fallback
    const sys::Result<sys::Program> p = openCompanion(held(dir.path()), "DerIr3.Exe");
    ASSERT_TRUE(p.ok()) << p.message();
    const sys::Status started = sys::startDetached(held(dir.path()), *p, {dir / "DerIr3.Exe", "SW3"});
    EXPECT_EQ(started.error(), ENOEXEC);
    EXPECT_NE(started.message().find(dir / "DerIr3.Exe"), std::string::npos) << started.message();
    EXPECT_FALSE(haveChildren());
    EXPECT_FALSE(zt::entryExists(dir / "probe.out"));
}

TEST(StartDetached, UnheldDirectoryOrProgramIsAFailure) {
    zt::TempDir dir;
    EXPECT_EQ(sys::startDetached(held("/nonexistent/zemlok"), openProbe(dir), {"probe"}).error(), EBADF);
    EXPECT_EQ(sys::startDetached(held(dir.path()), sys::Program(), {"probe"}).error(), EBADF);
}

}  // namespace
}  // namespace zemlok
