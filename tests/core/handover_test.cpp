// SPDX-License-Identifier: MIT
// Signal files (safe forms, case-blind names), the watcher rule and
// the switch step, with the probe as companion.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "handover.h"
#include "runmode.h"
#include "testutil.h"

namespace zemlok {
namespace {

// The companions here are written just before the step: no settling time.
constexpr std::chrono::milliseconds kNoSettle{0};

using zt::Make;

// Throws when the file is missing, which gtest reports as a failure of the test that asked.
std::uintmax_t sizeOf(const std::string& p) { return std::filesystem::file_size(p); }

// The letter x has a name of its own, while the digits 1 to 4 go into the DerIr name.
TEST(SignalFileName, LettersGiveTheCompanionSignals) {
    EXPECT_EQ(signalFileName('x'), "RevEvu.Eop");
    EXPECT_EQ(signalFileName('1'), "DerIr1.Eop");
    EXPECT_EQ(signalFileName('2'), "DerIr2.Eop");
    EXPECT_EQ(signalFileName('3'), "DerIr3.Eop");
    EXPECT_EQ(signalFileName('4'), "DerIr4.Eop");
}

// ------------------------------------------------ writing and KillFile

TEST(WriteSignal, CreatesOrEmptiesTheMatchingEntry) {
    zt::TempDir dir;
    EXPECT_TRUE(writeSignal(WorkDir::hold(dir.path()), "DerIr1.Eop"));  // created
    EXPECT_EQ(zt::readFile(dir / "DerIr1.Eop"), "");

    // An entry that differs only in case is the signal already: it is emptied in place, and no
    // second file under the asked spelling appears beside it.
    zt::writeFile(dir / "DERIR2.EOP", "old");  // written under its own name
    EXPECT_TRUE(writeSignal(WorkDir::hold(dir.path()), "DerIr2.Eop"));
    EXPECT_EQ(zt::readFile(dir / "DERIR2.EOP"), "");
    EXPECT_FALSE(zt::entryExists(dir / "DerIr2.Eop"));

    // With two candidates only one is written. The exact spelling wins and the other keeps its
    // content.
    zt::writeFile(dir / "DerIr3.Eop", "exact");  // several match: exact case
    zt::writeFile(dir / "derir3.eop", "other");
    EXPECT_TRUE(writeSignal(WorkDir::hold(dir.path()), "DerIr3.Eop"));
    EXPECT_EQ(zt::readFile(dir / "DerIr3.Eop"), "");
    EXPECT_EQ(zt::readFile(dir / "derir3.eop"), "other");

    ::mkdir((dir / "DerIr4.Eop").c_str(), 0755);  // a directory and a file
    // The exact spelling belongs to a directory here, which can't be a signal, so the file under
    // another spelling is taken instead.
    zt::writeFile(dir / "derir4.EOP", "file");
    EXPECT_TRUE(writeSignal(WorkDir::hold(dir.path()), "DerIr4.Eop"));
    EXPECT_EQ(zt::readFile(dir / "derir4.EOP"), "");

    // A work directory that can't be held makes the write fail; it is not created on the way.
    EXPECT_FALSE(writeSignal(WorkDir::hold(dir / "missing"), "DerIr1.Eop"));
}

TEST(KillFile, RemovesTheMatchingEntries) {
    zt::TempDir dir;
    // Success means that no such signal file is left, so having nothing to remove counts as
    // success.
    EXPECT_TRUE(KillFile(WorkDir::hold(dir.path()), "DerIr1.Eop"));  // nothing there

    zt::writeFile(dir / "derir1.EOP", "content");
    EXPECT_TRUE(KillFile(WorkDir::hold(dir.path()), "DerIr1.Eop"));
    EXPECT_FALSE(zt::entryExists(dir / "derir1.EOP"));

    // Unlike writeSignal, which picks one entry, removal takes each spelling. One left behind
    // would still be read as the signal, since names are matched case-blind.
    zt::writeFile(dir / "DerIr2.Eop", "");  // every case variant goes
    zt::writeFile(dir / "DERIR2.EOP", "");
    EXPECT_TRUE(KillFile(WorkDir::hold(dir.path()), "DerIr2.Eop"));
    EXPECT_TRUE(zt::listDir(dir.path()).empty());

    ::mkdir((dir / "DerIr3.Eop").c_str(), 0755);  // directories are not files
    // The file goes and the directory of the same name stays, and the answer is still true.
    zt::writeFile(dir / "derir3.eop", "");
    EXPECT_TRUE(KillFile(WorkDir::hold(dir.path()), "DerIr3.Eop"));
    EXPECT_EQ(zt::listDir(dir.path()), std::set<std::string>{"DerIr3.Eop"});
    EXPECT_EQ(zt::entryType(dir / "DerIr3.Eop"), S_IFDIR);
}

// Hostile entries at a signal name: nothing outside changes, nothing blocks
// (a blocking call would hit the test's timeout).
enum class Hostility { LinkToVictim, DanglingOutside, HardLinkToVictim, FifoNoReader, Directory };

// gtest finds this by the type's namespace and prints the name in place of raw bytes.
void PrintTo(Hostility h, std::ostream* os) {
    // Indexed by the enumerator's value, so this list has to keep the order of the enum.
    const char* names[] = {"LinkToVictim", "DanglingOutside", "HardLinkToVictim", "FifoNoReader", "Directory"};
    *os << names[static_cast<int>(h)];
}

// Puts one hostile entry into the work directory under the name given by the parameter, with its
// targets in a second directory. The tests ask for DerIr1.Eop throughout, so the second spelling,
// dERiR1.eOP, checks that the case-blind match doesn't slip past the same care.
class Hostile : public ::testing::TestWithParam<std::tuple<Hostility, std::string>> {
protected:
    void SetUp() override {
        const auto& [h, name] = GetParam();
        const std::string victim = outside / "victim", at = dir / name;
        // The victim has to exist before the switch below, because a hard link can only be made to
        // an existing file.
        zt::writeFile(victim, "precious");
        switch (h) {
            case Hostility::LinkToVictim: ASSERT_EQ(::symlink(victim.c_str(), at.c_str()), 0); break;
            // The link points to a name that does not exist. Creating a file through it would make
            // "created" appear outside, which the listing taken below would show.
            case Hostility::DanglingOutside: ASSERT_EQ(::symlink((outside / "created").c_str(), at.c_str()), 0); break;
            case Hostility::HardLinkToVictim: ASSERT_EQ(::link(victim.c_str(), at.c_str()), 0); break;
            // Opening a FIFO for writing blocks until a reader comes, unless the open is
            // non-blocking, and no reader ever comes here.
            case Hostility::FifoNoReader: ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); break;
            case Hostility::Directory: ASSERT_EQ(::mkdir(at.c_str(), 0755), 0); break;
        }
        // Taken after the entry is in place, so the victim is part of what must stay the same.
        outsideBefore = zt::listDir(outside.path());
        type = zt::entryType(at);
    }
    // The listing catches a file created or removed outside; the content catches a write or
    // truncation that went through a symbolic or hard link.
    void expectOutsideUnchanged() {
        EXPECT_EQ(zt::listDir(outside.path()), outsideBefore);
        EXPECT_EQ(zt::readFile(outside / "victim"), "precious");
    }

    zt::TempDir dir, outside;
    std::set<std::string> outsideBefore;
    mode_t type = 0;
};

TEST_P(Hostile, WriteSignalLeavesItAndFails) {
    const auto& name = std::get<1>(GetParam());
    EXPECT_FALSE(writeSignal(WorkDir::hold(dir.path()), "DerIr1.Eop"));
    // The listing must hold just the one entry under the spelling it was placed with. For
    // dERiR1.eOP this rules out a fallback that creates DerIr1.Eop beside the blocked entry.
    EXPECT_EQ(zt::listDir(dir.path()), std::set<std::string>{name});  // nothing created beside it
    // The same type as before shows that the entry was not replaced by a plain file of the same
    // name.
    EXPECT_EQ(zt::entryType(dir / name), type);
    expectOutsideUnchanged();
}

TEST_P(Hostile, KillFileUnlinksItUnopened) {
    const auto& [h, name] = GetParam();
    // True for all five kinds. A directory is no signal file, so leaving it still means that no
    // signal is left.
    EXPECT_TRUE(KillFile(WorkDir::hold(dir.path()), "DerIr1.Eop"));
    if (h == Hostility::Directory)
        EXPECT_EQ(zt::entryType(dir / name), S_IFDIR);  // a directory is no signal file
    else
        EXPECT_TRUE(zt::listDir(dir.path()).empty());
    expectOutsideUnchanged();
}

// Five kinds times two spellings: each Hostile test runs ten times.
INSTANTIATE_TEST_SUITE_P(Table, Hostile,
                         ::testing::Combine(::testing::Values(Hostility::LinkToVictim, Hostility::DanglingOutside,
                                                              Hostility::HardLinkToVictim, Hostility::FifoNoReader,
                                                              Hostility::Directory),
                                            ::testing::Values("DerIr1.Eop", "dERiR1.eOP")));

// ------------------------------------------------ watcher rule

struct WatchCase {
    std::string arg;
    // What is put into the work directory before the watcher is asked, as kind and name.
    std::vector<std::pair<Make, std::string>> entries;
    bool closes;
};

void PrintTo(const WatchCase& c, std::ostream* os) { *os << '"' << c.arg << '"'; }

// Each argument listens for one name: "03", "02 03" and "04" for ZemLok.Eop, "1" for DerIr.Eop,
// SWX for RevEvu.Eop, and SW1 to SW4 for the DerIr file with their digit. File names match in any
// case, but the argument does not: "sw1" stays open with DerIr1.Eop lying there. Directories and
// links to them don't count, while a dangling link or a FIFO does, since its entry exists.
const WatchCase kWatch[] = {
    {"03", {{Make::File, "ZemLok.Eop"}}, true},
    {"03", {{Make::File, "zemlok.EOP"}}, true},
    {"03", {}, false},
    {"03", {{Make::File, "DerIr3.Eop"}, {Make::File, "RevEvu.Eop"}}, false},
    {"02 03", {{Make::File, "ZemLok.Eop"}}, true},
    {"1", {{Make::File, "DerIr.Eop"}}, true},
    {"1", {{Make::File, "ZemLok.Eop"}}, false},
    {"SWX", {{Make::File, "RevEvu.Eop"}}, true},
    {"SWX", {{Make::File, "REVEVU.eop"}}, true},
    {"SWX", {{Make::File, "DerIrX.Eop"}, {Make::File, "RevEvU"}}, false},
    {"SW1", {{Make::File, "DerIr1.Eop"}}, true},
    {"SW2", {{Make::File, "derir2.eop"}}, true},
    {"SW3", {{Make::File, "DerIr3.Eop"}}, true},
    {"SW4", {{Make::File, "DerIr4.Eop"}}, true},
    {"SW3", {{Make::File, "ZemLok.Eop"}, {Make::File, "DerIr4.Eop"}}, false},
    {"SW1", {{Make::Dir, "DerIr1.Eop"}}, false},
    {"SW1", {{Make::LinkToDir, "DerIr1.Eop"}}, false},  // a link to a directory is one too
    {"04", {{Make::LinkToDir, "ZemLok.Eop"}}, false},
    {"04", {{Make::LinkToFile, "ZemLok.Eop"}}, true},
    {"SW1", {{Make::Dangling, "DerIr1.Eop"}}, true},  // the entry itself exists
    {"SW1", {{Make::Fifo, "DerIr1.Eop"}}, true},
    {"SW1", {{Make::InSubdir, "DerIr1.Eop"}}, false},
    {"", {{Make::File, "ZemLok.Eop"}, {Make::File, "RevEvu.Eop"}, {Make::File, "DerIr.Eop"}}, false},
    {"sw1", {{Make::File, "DerIr1.Eop"}, {Make::File, "ZemLok.Eop"}}, false},
    {"SW", {{Make::File, "DerIr.Eop"}}, false},
};

class Watcher : public ::testing::TestWithParam<WatchCase> {};

TEST_P(Watcher, ClosesOnItsOwnSignalOnly) {
    const WatchCase& c = GetParam();
    zt::TempDir dir, outside;
    for (const auto& [kind, name] : c.entries) zt::make(dir.path(), name, kind, outside.path());
    // Listed before the question is put, because the watcher only looks: removing the signal is
    // left to others.
    const auto before = zt::listDir(dir.path());
    EXPECT_EQ(watcherSaysClose(c.arg, deriveNames(c.arg, dir.path()), WorkDir::hold(dir.path()), zt::lookout()),
              c.closes);
    EXPECT_EQ(zt::listDir(dir.path()), before);  // never deletes
}

INSTANTIATE_TEST_SUITE_P(Table, Watcher, ::testing::ValuesIn(kWatch));

// ------------------------------------------------ switch step

struct SwitchCase {
    StatusColor c;
    // The argument of the instance that makes the step, which also decides which signal would
    // close it.
    std::string arg;
    std::string exeOnDisk;  // the probe, under a case variant of the name
    std::string companionArg;
    // The close signal of the companion about to start. Left in place, it would make the new
    // instance close as soon as its watcher looked.
    std::string cleared;
    // The four other signals, which tell instances with those arguments to close, the one handing
    // over included.
    std::set<std::string> written;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.exeOnDisk << " for \"" << c.arg << '"'; }

// Take the second row: an instance with SW1 meets a warning, so derir2.exe is started with SW2.
// DerIr2.Eop is cleared so that the companion stays, and the other four are written, among them
// DerIr1.Eop, on which the SW1 instance itself closes. An instance without an argument hands over
// too, as the green row shows.
const SwitchCase kSwitch[] = {
    {color::Green, "", "DerIr1.Exe", "SW1", "DerIr1.Eop", {"RevEvu.Eop", "DerIr2.Eop", "DerIr3.Eop", "DerIr4.Eop"}},
    {color::Warning,
     "SW1",
     "derir2.exe",
     "SW2",
     "DerIr2.Eop",
     {"RevEvu.Eop", "DerIr1.Eop", "DerIr3.Eop", "DerIr4.Eop"}},
    {color::Alert, "SW1", "DerIR3.Exe", "SW3", "DerIr3.Eop", {"RevEvu.Eop", "DerIr1.Eop", "DerIr2.Eop", "DerIr4.Eop"}},
    {color::Failure,
     "SWX",
     "DERIR4.EXE",
     "SW4",
     "DerIr4.Eop",
     {"RevEvu.Eop", "DerIr1.Eop", "DerIr2.Eop", "DerIr3.Eop"}},
    {color::None, "", "RevEvu.Exe", "SWX", "RevEvu.Eop", {"DerIr1.Eop", "DerIr2.Eop", "DerIr3.Eop", "DerIr4.Eop"}},
    {color::None, "SW2", "revevu.EXE", "SWX", "RevEvu.Eop", {"DerIr1.Eop", "DerIr2.Eop", "DerIr3.Eop", "DerIr4.Eop"}},
};

class Switch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(Switch, HandsOverToTheRowsCompanion) {
    const SwitchCase& c = GetParam();
    zt::TempDir dir;
    ASSERT_EQ(::symlink(ZEMLOK_PROBE, (dir / c.exeOnDisk).c_str()), 0);
    // The cleared signal is present (under a case variant), one written
    // signal exists with content.
    std::string clearedVariant = c.cleared;
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    // RevEvu.Eop becomes REVEVU.EOP.
    for (char& ch : clearedVariant) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    zt::writeFile(dir / clearedVariant, "stale");
    // The set is sorted, so this is DerIr2.Eop in the green row and DerIr1.Eop in the others. Its
    // old content has to be gone after the step.
    const std::string stale = *c.written.begin();
    zt::writeFile(dir / stale, "stale");

    // What the window asks about before it has the step made.
    const WorkDir held = WorkDir::hold(dir.path());
    // The answer is the name as spelled on disk, not the canonical one, because that is the name
    // that has to be started.
    EXPECT_EQ(companionDue(c.c, c.arg, DirIndex(zt::lookout(), held.dir().fd(), DirIndex::onePass())), c.exeOnDisk);
    EXPECT_EQ(HandOver(kNoSettle).step(c.c, c.arg, held, zt::lookout()).result, SwitchResult::HandedOver);

    // The companion is a process of its own and may still be starting when step returns, so its
    // record has to be waited for before anything in it is compared.
    const auto rec = zt::waitForProbe(dir.path());
    ASSERT_TRUE(rec) << "companion did not run";
    // The program sees its full path, in the spelling on disk, as argument zero and then exactly
    // one argument.
    EXPECT_EQ(rec->at("arg"), (std::vector<std::string>{dir / c.exeOnDisk, c.companionArg}));
    EXPECT_EQ(rec->at("cwd"), std::vector<std::string>{dir.path()});

    std::set<std::string> signals;
    for (const std::string& n : zt::listDir(dir.path()))
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".Eop") == 0) signals.insert(n);
    EXPECT_EQ(signals, c.written);  // cleared one gone, the others written
    // A size of 0 for each signal also shows that the one holding "stale" was emptied, not merely
    // left.
    for (const std::string& n : c.written) EXPECT_EQ(sizeOf(dir / n), 0u) << n;
}

INSTANTIATE_TEST_SUITE_P(Table, Switch, ::testing::ValuesIn(kSwitch));

struct StayCase {
    const char* what;
    StatusColor c;
    std::string arg;
    std::string exeContent;  // "": the probe; "-": none; "dir": a directory; "copy": the probe's bytes
    // Used for a copied or written executable only; the rows with 0 make no such file.
    mode_t mode;
    bool complains;  // a companion is there, but cannot be started
};

void PrintTo(const StayCase& c, std::ostream* os) { *os << c.what; }

// The rows fall into two groups. In the first nothing is due: the instance already has the
// companion's argument, the executable is missing or a directory, or the colour is no status. In
// the second a companion is there but can't or mustn't be started, and the user is told. The bad
// format rows look startable until the exec itself fails, and the group-writable one would run but
// is refused for its mode.
const StayCase kStay[] = {
    {"own argument", color::Alert, "SW3", "", 0, false},
    {"own argument, SWX", color::None, "SWX", "", 0, false},
    {"missing executable", color::Alert, "SW1", "-", 0, false},
    {"executable is a directory", color::Alert, "SW1", "dir", 0, false},
    {"not executable", color::Alert, "SW1", "#!/bin/sh\nexit 0\n", 0644, true},
    {"missing interpreter", color::Alert, "SW1", "#!/nonexistent/sh\nexit 0\n", 0755, true},
    {"bad format: fails at the exec", color::Alert, "SW1", "no program at all\n", 0755, true},
    {"bad format, SWX", color::Alert, "SWX", "no program at all\n", 0755, true},
    {"group-writable", color::Alert, "SW2", "copy", 0775, true},
    {"not a status colour", color::InfoBk, "", "", 0, false},
};

class Stay : public ::testing::TestWithParam<StayCase> {};

// The instance stays and can go on: nothing ran, and it does not hold a close
// signal of its own that the failed attempt wrote.
TEST_P(Stay, StartsNothingAndKeepsTheInstanceAlive) {
    const StayCase& c = GetParam();
    zt::TempDir dir;
    // Only none leads to RevEvu.Exe. The other rows get DerIr3.Exe, even the one whose colour is
    // no status, so a wrong start would have something to run and would be noticed.
    const std::string exe = c.c == color::None ? "RevEvu.Exe" : "DerIr3.Exe";
    if (c.exeContent.empty())
        ASSERT_EQ(::symlink(ZEMLOK_PROBE, (dir / exe).c_str()), 0);
    else if (c.exeContent == "dir")
        ASSERT_EQ(::mkdir((dir / exe).c_str(), 0755), 0);
    else if (c.exeContent == "copy") {
        // A copy and not a link, because chmod follows links and would change the mode of the
        // built probe that the other tests use.
        std::filesystem::copy_file(ZEMLOK_PROBE, dir / exe);
        ASSERT_EQ(::chmod((dir / exe).c_str(), c.mode), 0);
    } else if (c.exeContent != "-")
        zt::writeFile(dir / exe, c.exeContent, c.mode);

    const WorkDir held = WorkDir::hold(dir.path());
    // No companion due: the window does not even have the step made.
    EXPECT_EQ(companionDue(c.c, c.arg, DirIndex(zt::lookout(), held.dir().fd(), DirIndex::onePass())).has_value(),
              c.complains);
    // One object makes both steps below, since the second is expected to keep quiet about what the
    // first has already said.
    HandOver handOver(kNoSettle);
    const SwitchOutcome first = handOver.step(c.c, c.arg, held, zt::lookout());
    EXPECT_EQ(first.result, SwitchResult::Stay);
    EXPECT_EQ(!first.complaint.empty(), c.complains) << first.complaint;
    if (c.complains) {
        // The complaint names the executable, so the user knows which file to mend.
        EXPECT_NE(first.complaint.find(exe), std::string::npos) << first.complaint;
    }
    // Asked after the failed step: with SW1 this means that no DerIr1.Eop may be lying there, or
    // the instance would close with no companion to take its place.
    EXPECT_FALSE(watcherSaysClose(c.arg, deriveNames(c.arg, dir.path()), held, zt::lookout()));
    // The next poll tries again, without saying it again.
    const SwitchOutcome second = handOver.step(c.c, c.arg, held, zt::lookout());
    EXPECT_EQ(second.result, SwitchResult::Stay);
    EXPECT_EQ(second.complaint, "");
    // A companion started by mistake would write its record a little later, so the check for
    // probe.out waits a moment first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(zt::entryExists(dir / "probe.out"));
}

INSTANTIATE_TEST_SUITE_P(Table, Stay, ::testing::ValuesIn(kStay));

// Holding a directory that does not exist does not stop the test; the step finds nothing to work
// in and the instance stays.
TEST(Stay, LostDirectory) {
    zt::TempDir dir;
    EXPECT_EQ(HandOver(kNoSettle).step(color::Alert, "", WorkDir::hold(dir / "missing"), zt::lookout()).result,
              SwitchResult::Stay);
}

TEST(HandOverAsAUser, ReadOnlyTargetSignalIsRemovedAndTheCompanionRuns) {
    // Only root can change to another user id, and as root itself the permission checks under test
    // would not apply.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    zt::TempDir dir;
    std::filesystem::copy_file(ZEMLOK_PROBE, dir / "DerIr3.Exe");  // the build tree may be closed to others
    // The signal is read-only even for its owner. Unlinking needs write permission on the
    // directory and not on the file, so clearing it must still work; a way that opened the file
    // for writing first would fail here.
    zt::writeFile(dir / "DerIr3.Eop", "", 0444);
    ASSERT_EQ(::lchown((dir / "DerIr3.Eop").c_str(), 65534, 65534), 0);
    // The callback answers 0 when all went as expected, and that number comes back as failed.
    const int failed = zt::asNobody(dir.path(), [&] {
        return HandOver(kNoSettle).step(color::Alert, "SW1", WorkDir::hold(dir.path()), zt::lookout()).result
                       == SwitchResult::HandedOver
                   ? 0
                   : 1;
    });
    ASSERT_EQ(failed, 0);
    ASSERT_TRUE(zt::waitForProbe(dir.path()));
    // Checked only after the probe has reported, so the step is known to have gone all the way to
    // a running companion.
    EXPECT_FALSE(zt::entryExists(dir / "DerIr3.Eop"));
}

TEST(HandOverAsAUser, TargetSignalThatCannotBeRemovedStartsNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    zt::TempDir dir;
    std::filesystem::copy_file(ZEMLOK_PROBE, dir / "DerIr3.Exe");  // the build tree may be closed to others
    zt::writeFile(dir / "DerIr3.Eop", "");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);  // read-only directory: no unlink
    // The work directory is held inside the callback, so it is opened with the rights of the other
    // user and not with root's.
    const int failed = zt::asNobody(dir.path(), [&] {
        const WorkDir held = WorkDir::hold(dir.path());
        const SwitchOutcome out = HandOver(kNoSettle).step(color::Alert, "SW1", held, zt::lookout());
        // Adds up the failed checks: 0 when both hold, 1 when one fails, 2 when neither the result
        // nor the complaint is right.
        return (out.result == SwitchResult::Stay ? 0 : 1)
               + (out.complaint.find("DerIr3.Eop cannot be removed") != std::string::npos ? 0 : 1);
    });
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(failed, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(zt::entryExists(dir / "probe.out"));
    EXPECT_FALSE(zt::entryExists(dir / "DerIr1.Eop"));  // nothing written either
}

// A program owned by another account could be changed by that account at any time and would then
// run as the user, so it is refused although it could be executed.
TEST(HandOverAsAUser, CompanionOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    zt::TempDir dir;
    std::filesystem::copy_file(ZEMLOK_PROBE, dir / "DerIr3.Exe");
    // 4242 is neither root nor 65534, the id used for the user's own files in these tests, so the
    // executable belongs to a third account.
    ASSERT_EQ(::chown((dir / "DerIr3.Exe").c_str(), 4242, 4242), 0);
    // Anyone may execute it and only its owner may write to it, which leaves the owner as the only
    // ground for refusing it.
    ASSERT_EQ(::chmod((dir / "DerIr3.Exe").c_str(), 0755), 0);
    const int failed = zt::asNobody(dir.path(), [&] {
        const SwitchOutcome out =
            HandOver(kNoSettle).step(color::Alert, "SW1", WorkDir::hold(dir.path()), zt::lookout());
        return (out.result == SwitchResult::Stay ? 0 : 1)
               + (out.complaint.find("owned by uid 4242") != std::string::npos ? 0 : 1);
    });
    EXPECT_EQ(failed, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(zt::entryExists(dir / "probe.out"));
}

// The user's own script companion (mode 755) whose "#!" names a program of
// another account's: that program would run as the user, so the companion is
// refused, naming the interpreter, and nothing runs.
TEST(HandOverAsAUser, ScriptWhoseInterpreterIsAnotherUsersIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    zt::TempDir dir;
    const std::string interp = dir / "theirs";
    ASSERT_EQ(::mkdir(interp.c_str(), 0755), 0);
    // A real shell is copied, so the script would run if it were not refused; an interpreter that
    // could not start would prove nothing.
    std::filesystem::copy_file("/bin/sh", interp + "/sh");
    ASSERT_EQ(::chmod((interp + "/sh").c_str(), 0755), 0);
    ASSERT_EQ(::chown((interp + "/sh").c_str(), 4242, 4242), 0);
    ASSERT_EQ(::chown(interp.c_str(), 4242, 4242), 0);
    // The script writes to probe.out, the same file that shows a run of the probe, and puts the
    // user id it ran under into it.
    zt::writeFile(dir / "DerIr3.Exe", "#!" + interp + "/sh\nid -u > probe.out\n", 0755);
    // The script itself belongs to the user and has an ordinary mode, so only the interpreter can
    // be what the complaint is about.
    ASSERT_EQ(::chown((dir / "DerIr3.Exe").c_str(), 65534, 65534), 0);
    const int failed = zt::asNobody(dir.path(), [&] {
        const SwitchOutcome out =
            HandOver(kNoSettle).step(color::Alert, "SW1", WorkDir::hold(dir.path()), zt::lookout());
        // The complaint has to give the interpreter's path and the owner's id, not just the name
        // of the companion, because nothing is wrong with the script file itself.
        return (out.result == SwitchResult::Stay ? 0 : 1)
               + (out.complaint.find("interpreter " + interp + "/sh named in its first line: owned by uid 4242")
                          != std::string::npos
                      ? 0
                      : 1);
    });
    EXPECT_EQ(failed, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // If the script did run, the failure message shows the user id it recorded.
    EXPECT_FALSE(zt::entryExists(dir / "probe.out")) << zt::readFile(dir / "probe.out").value_or("");
}

}  // namespace
}  // namespace zemlok
