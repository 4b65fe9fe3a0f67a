// SPDX-License-Identifier: MIT
// The identity table and its edge cases, as one table of cases.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>

#include "handover.h"
#include "runmode.h"
#include "workdirname.h"
#include "testutil.h"

namespace zemlok {
namespace {

// Checks how a single start argument decides the corner, the companion's identity, the program
// name, the title and the close signal, and how the working directory follows from the current
// one. The table rows feed one parameterised test, which checks the derived names and then puts
// one signal file at a time before the watcher. The WorkDir tests alter process-wide state
// (current directory, PWD, program_invocation_name) and put it back at the end of a passing run,
// so they must not share the process with threads that read it.
struct IdentityCase {
    std::string arg;
    bool corner;
    // None also occurs in corner mode: "02 03" counts as a corner argument but names no single
    // corner.
    Corner cornerPos;
    std::string identity;
    std::string progName;
    // "" does not mean that the instance has no signal name. For "SW" closeSignal() still gives
    // "DerIr.Eop", but the watcher must ignore that file.
    std::string heeds;  // the one close signal the watcher heeds, "" for none
};

// The sizes are compared first because std::equal with three iterators reads as many characters of
// b as a has, and would run past the end of a shorter b.
bool iequal(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values other than EOF, hence the casts
               // from a possibly signed char.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Found by GoogleTest through the argument's namespace. The quotes keep "", " " and "SW1 " apart
// in the output.
void PrintTo(const IdentityCase& c, std::ostream* os) { *os << '"' << c.arg << '"'; }

// The identity needs the exact argument, while the program name also follows from a part of it:
// "SW1 " with its trailing blank has no identity but is still named DerIr1.
const IdentityCase kIdentities[] = {
    // Every argument the modes and names distinguish.
    {"01", true, Corner::TopLeft, "", "ZemLok", "ZemLok.Eop"},
    {"02", true, Corner::TopRight, "", "ZemLok", "ZemLok.Eop"},
    {"03", true, Corner::BottomLeft, "", "ZemLok", "ZemLok.Eop"},
    {"04", true, Corner::BottomRight, "", "ZemLok", "ZemLok.Eop"},
    {"SWX", false, Corner::None, "SWX", "RevEvU", "RevEvu.Eop"},
    {"SW1", false, Corner::None, "SW1", "DerIr1", "DerIr1.Eop"},
    {"SW2", false, Corner::None, "SW2", "DerIr2", "DerIr2.Eop"},
    {"SW3", false, Corner::None, "SW3", "DerIr3", "DerIr3.Eop"},
    {"SW4", false, Corner::None, "SW4", "DerIr4", "DerIr4.Eop"},
    {"", false, Corner::None, "", "ZemLok", ""},
    // Edge cases: case matters, substrings of the list texts count.
    {"sw1", false, Corner::None, "", "ZemLok", ""},
    {"SW", false, Corner::None, "", "DerIr", ""},
    {"1", true, Corner::None, "", "DerIr", "DerIr.Eop"},
    {"02 03", true, Corner::None, "", "ZemLok", "ZemLok.Eop"},
    {"SWX SW1", false, Corner::None, "", "RevEvU", ""},
    {"SW1 ", false, Corner::None, "", "DerIr1", ""},
    {"W1", false, Corner::None, "", "DerIr", ""},
    {" ", true, Corner::None, "", "DerIr", "DerIr.Eop"},
    {"01 ", true, Corner::None, "", "ZemLok", "ZemLok.Eop"},
    {"4", true, Corner::None, "", "DerIr", "DerIr.Eop"},
    {"05", false, Corner::None, "", "ZemLok", ""},
    {"SW5", false, Corner::None, "", "ZemLok", ""},
    {"swx", false, Corner::None, "", "ZemLok", ""},
};

class Identity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(Identity, FollowsTheArgumentTable) {
    const IdentityCase& c = GetParam();
    EXPECT_EQ(isCornerMode(c.arg), c.corner);
    EXPECT_EQ(cornerOf(c.arg), c.cornerPos);
    EXPECT_EQ(companionIdentity(c.arg), c.identity);
    // The directory is the same for every row, so only the argument can change the names.
    const Names n = deriveNames(c.arg, "/data");
    EXPECT_EQ(n.verDate, "21.03.14");
    EXPECT_EQ(n.progName, c.progName);
    EXPECT_EQ(n.title(), c.progName + " 1.0 / 21.03.14");
    EXPECT_EQ(n.closeSignal(), c.progName + ".Eop");

    // The close signal heeded: the watcher ends the instance on that one
    // file and on no other signal name.
    for (const char* signal : {"ZemLok.Eop", "RevEvu.Eop", "DerIr1.Eop", "DerIr2.Eop", "DerIr3.Eop", "DerIr4.Eop",
                               "DerIr.Eop", "RevEvU.Eop"}) {
        // A fresh directory for each signal, so that a heeded file from an earlier turn cannot
        // answer for the next one.
        zt::TempDir dir;
        zt::writeFile(dir / signal, "");
        // With heeds "" the sizes differ for every signal, so none is expected to count. For "SWX"
        // both "RevEvu.Eop" and "RevEvU.Eop" are expected to.
        const bool heeded = iequal(signal, c.heeds);  // names are case-blind
        EXPECT_EQ(watcherSaysClose(c.arg, deriveNames(c.arg, dir.path()), WorkDir::hold(dir.path()), zt::lookout()),
                  heeded)
            << signal;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Identity, ::testing::ValuesIn(kIdentities));

// Only one slash goes: "//" becomes "/", and "/" becomes "", which is how the root is written as a
// working directory.
TEST(WorkDir, OneTrailingSlashRemovedRootGivesEmpty) {
    const std::pair<std::string, std::string> cases[] = {
        {"/", ""}, {"/data", "/data"}, {"/data/", "/data"}, {"//", "/"}, {"/a b/c", "/a b/c"}};
    for (const auto& [cur, work] : cases) {
        const Names n = deriveNames("04", cur);
        EXPECT_EQ(n.curDir, cur);
        EXPECT_EQ(n.workDir, work) << cur;
    }
}

TEST(WorkDir, FirstShowReadsTheCurrentDirectory) {
    zt::TempDir dir;
    const std::string before = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    const sys::Result<Names> derived = firstShowDerivation("SW2");
    // Goes back before the result is asserted on, so a failed derivation does not leave later
    // tests in the temporary directory.
    ASSERT_EQ(::chdir(before.c_str()), 0);
    ASSERT_TRUE(derived.ok()) << derived.message();
    const Names& n = *derived;
    EXPECT_EQ(n.curDir, dir.path());
    EXPECT_EQ(n.workDir, dir.path());
    EXPECT_EQ(n.progName, "DerIr2");
    EXPECT_EQ(n.title(), "DerIr2 1.0 / 21.03.14");
}

// A companion started into a directory deleted before it could ask for the
// path takes the path it was started for; nothing else does.
TEST(WorkDir, FirstShowInADeletedDirectoryTakesThePathStartedFor) {
    struct Case {
        const char* arg;
        std::string argv0, pwd;
        std::optional<std::string> path;  // nullopt: refused
    };
    // The directory in argv0 counts only when its file name is that of the companion asked for.
    // DerIr3.Exe serves "SW3", but for "SW2" it is passed over, and with an empty PWD the start is
    // refused.
    const Case cases[] = {
        {"SW3", "/s/status/DerIr3.Exe", "/elsewhere", "/s/status"},  // a hand-over's start
        {"SWX", "/s/status/revevu.exe", "", "/s/status"},            // any case of the name
        {"SW1", "/DerIr1.Exe", "", "/"},
        {"SW2", "zemlok", "/home/u/status", "/home/u/status"},  // a script's exec
        {"SW2", "/usr/bin/zemlok", "/home/u/status", "/home/u/status"},
        {"SW2", "/s/status/DerIr3.Exe", "", std::nullopt},                   // another companion's name
        {"SW2", "zemlok", "status", std::nullopt},                           // a relative $PWD
        {"04", "/s/status/DerIr3.Exe", "/home/u/status", "/home/u/status"},  // a tag: $PWD alone
        {"04", "zemlok", "", std::nullopt},                                  // nothing names it
        {"", "/s/status/DerIr3.Exe", "/home/u/status", "/home/u/status"},
    };
    const std::string before = std::filesystem::current_path().string();
    char* const argv0Before = program_invocation_name;
    const char* pwd = std::getenv("PWD");
    // Copied, since the setenv calls below may invalidate what getenv returned. The optional keeps
    // an unset PWD apart from an empty one.
    const std::optional<std::string> pwdBefore = pwd ? std::optional<std::string>(pwd) : std::nullopt;
    for (const Case& c : cases) {
        zt::TempDir top;
        const std::string gone = top / "gone";
        ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
        ASSERT_EQ(::chdir(gone.c_str()), 0);
        // The process stays in the directory after its name is gone, which is what makes asking
        // for the current path fail with ENOENT.
        ASSERT_EQ(::rmdir(gone.c_str()), 0);
        // program_invocation_name is a plain char pointer that owns nothing, so it needs a
        // writable copy that outlives the derivation.
        std::string argv0 = c.argv0;
        program_invocation_name = argv0.data();
        ::setenv("PWD", c.pwd.c_str(), 1);
        std::optional<std::string> got;
        const sys::Result<Names> derived = firstShowDerivation(c.arg);
        if (derived.ok())
            got = derived->workDir;
        else
            EXPECT_EQ(derived.error(), ENOENT) << derived.message();
        // Must come before argv0 goes out of scope, or the global would point into a destroyed
        // string.
        program_invocation_name = argv0Before;
        ASSERT_EQ(::chdir(before.c_str()), 0);
        // The table gives the directory, the test compares the workDir: "/DerIr1.Exe" lies in "/",
        // which loses its one slash and becomes "".
        const std::string expected = c.path && *c.path == "/" ? "" : c.path.value_or("");
        EXPECT_EQ(got.has_value(), c.path.has_value()) << c.arg << " " << c.argv0 << " " << c.pwd;
        if (got && c.path) {
            EXPECT_EQ(*got, expected) << c.arg << " " << c.argv0;
        }
    }
    if (pwdBefore)
        ::setenv("PWD", pwdBefore->c_str(), 1);
    else
        ::unsetenv("PWD");
}

}  // namespace
}  // namespace zemlok
