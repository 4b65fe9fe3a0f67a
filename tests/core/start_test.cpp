// The companion start contract (sys::startDetached), checked by the probe:
// exact argv without a shell, working directory, only descriptors 0 to 2,
// its own session, stdin from /dev/null, no zombie; failures detected.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "sys.h"
#include "testutil.h"

namespace zemlok {
namespace {

// Whether this process has any child left, running or zombie.
bool haveChildren() {
    int status = 0;
    return !(::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD);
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

    const std::vector<std::string> argv = {ZEMLOK_PROBE, "a b  c", "$(x)", "`id`", "*", "'\"", ""};
    ASSERT_EQ(sys::startDetached(sys::Dir(dir.path()), argv), 0);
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
    EXPECT_FALSE(haveChildren());  // and left no zombie with us
}

TEST(StartDetached, RelativePathIsTheCallersAndCwdTheGivenOne) {
    zt::TempDir dir, home;
    ASSERT_EQ(::symlink(ZEMLOK_PROBE, (home / "probe").c_str()), 0);
    const std::string before = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(home.path().c_str()), 0);
    const int err = sys::startDetached(sys::Dir(dir.path()), {"./probe", "SW3"});
    ASSERT_EQ(::chdir(before.c_str()), 0);
    ASSERT_EQ(err, 0);
    const auto rec = zt::waitForProbe(dir.path());
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->at("arg"), (std::vector<std::string>{"./probe", "SW3"}));
    EXPECT_EQ(rec->at("cwd"), std::vector<std::string>{dir.path()});
}

struct FailCase {
    const char* what;
    std::string content;  // "-": no file
    mode_t mode;
    int err;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.what; }

const FailCase kFailures[] = {
    {"no such file", "-", 0, ENOENT},
    {"not executable", "#!/bin/sh\nexit 0\n", 0644, EACCES},
    {"bad format (no shell fallback)", "echo started > probe.out\n", 0755, ENOEXEC},
};

class StartFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(StartFailure, IsDetectedAndReported) {
    const FailCase& c = GetParam();
    zt::TempDir dir;
    if (c.content != "-") zt::writeFile(dir / "DerIr3.Exe", c.content, c.mode);
    EXPECT_EQ(sys::startDetached(sys::Dir(dir.path()), {dir / "DerIr3.Exe", "SW3"}), c.err);
    EXPECT_FALSE(haveChildren());
    EXPECT_FALSE(zt::entryExists(dir / "probe.out"));
}

INSTANTIATE_TEST_SUITE_P(Table, StartFailure, ::testing::ValuesIn(kFailures));

TEST(StartDetached, UnopenedDirectoryIsAFailure) {
    EXPECT_NE(sys::startDetached(sys::Dir("/nonexistent/zemlok"), {ZEMLOK_PROBE}), 0);
}

}  // namespace
}  // namespace zemlok
