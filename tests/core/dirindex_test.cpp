// SPDX-License-Identifier: MIT
// The directory index against a fresh full read of the directory: long random
// sequences of changes of every kind, with every answer compared after each
// step, in both modes (inotify and a full pass per update); a queue overflow;
// the watched directory deleted.
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <thread>

#include "ascii.h"
#include "dirindex.h"
#include "markers.h"
#include "testutil.h"
#include "workdir.h"

namespace zemlok {
namespace {

TEST(CandidateRole, ByTheExtensionIgnoringCase) {
    const std::pair<std::string_view, std::optional<Role>> cases[] = {
        {"a.Flr", Role::Failure},
        {"A.RED", Role::Alert},
        {".yel", Role::Warning},
        {"x.tar.Grn", Role::Green},
        {"DerIr1.Eop", Role::Signal},
        {"zemlok.EOP", Role::Signal},
        {"revevu.exe", Role::Companion},
        {"x.Red.txt", std::nullopt},
        {"Red", std::nullopt},
        {"xRed", std::nullopt},
        {"x.Redx", std::nullopt},
        {"x.Re", std::nullopt},
        {"", std::nullopt},
        {"x.Exe.", std::nullopt},
        {"\xff.Grn", Role::Green},
    };
    for (const auto& [name, role] : cases) EXPECT_EQ(candidateRole(name), role) << name;
}

// An O_PATH descriptor of `path`, as the program holds its directory.
struct HeldDir {
    explicit HeldDir(const std::string& path) : fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
        if (fd < 0) throw std::runtime_error("cannot hold " + path);
    }
    ~HeldDir() { ::close(fd); }
    int fd;
};

// ---------------------------------------------------------------- reference

enum class Follows { Missing, Directory, Regular, Other };

Follows follow(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Follows::Missing;
    if (S_ISDIR(st.st_mode)) return Follows::Directory;
    return S_ISREG(st.st_mode) ? Follows::Regular : Follows::Other;
}

// What the index must answer, from a fresh read of the directory with stat
// in the test's own thread.
struct Reference {
    explicit Reference(const std::string& dir) {
        DIR* d = ::opendir(dir.c_str());
        if (!d) return;
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            names.push_back(n);
            kinds.push_back(follow(dir + "/" + n));
        }
        ::closedir(d);
    }

    StatusColor level() const {
        StatusColor best = color::InfoBk;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const StatusColor l = markerLevel(names[i]);
            if (l != color::InfoBk && kinds[i] != Follows::Directory && outranks(l, best)) best = l;
        }
        return best == color::InfoBk ? color::None : best;
    }
    // The counting markers of `l`, in byte order.
    std::vector<std::string> markers(StatusColor l) const {
        std::vector<std::string> found;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (markerLevel(names[i]) == l && kinds[i] != Follows::Directory) found.push_back(names[i]);
        std::sort(found.begin(), found.end());
        return found;
    }
    std::set<std::string> matching(std::string_view q) const {
        std::set<std::string> found;
        for (const std::string& n : names)
            if (equalIgnoringAsciiCase(n, q)) found.insert(n);
        return found;
    }
    bool is(const std::string& n, std::initializer_list<Follows> ks) const {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == n) return std::find(ks.begin(), ks.end(), kinds[i]) != ks.end();
        return false;
    }
    bool hasNonDirectory(std::string_view q) const {
        for (const std::string& n : matching(q))
            if (!is(n, {Follows::Directory})) return true;
        return false;
    }

    std::vector<std::string> names;
    std::vector<Follows> kinds;
};

const std::string kQueries[] = {"DerIr1.Eop", "ZemLok.Eop", "DerIr3.Exe"};

// Every answer of `idx` against the reference; the failure names `step`.
void expectAgrees(const DirIndex& idx, const std::string& dir, const std::string& step) {
    const Reference ref(dir);
    SCOPED_TRACE(step);
    EXPECT_EQ(idx.level(), ref.level());
    for (const StatusColor l : kLevels) {
        // One name asked for: the pool holds two of some levels.
        const std::vector<std::string> all = ref.markers(l);
        EXPECT_EQ(idx.markerNames(l, 1),
                  (MarkerNames{all.size(), {all.begin(), all.begin() + std::min<std::size_t>(all.size(), 1)}}))
            << std::hex << l;
    }
    for (const std::string& q : kQueries) {
        const std::vector<std::string> got = idx.entriesMatching(q);
        const std::set<std::string> want = ref.matching(q);
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want) << q;
        if (want.count(q)) {
            EXPECT_EQ(got.front(), q) << "the exact-case entry comes first";
        }
        EXPECT_EQ(idx.hasNonDirectory(q), ref.hasNonDirectory(q)) << q;
        const auto exe = idx.companion(q);
        bool any = false;
        for (const std::string& n : want) any = any || ref.is(n, {Follows::Regular, Follows::Other});
        EXPECT_EQ(exe.has_value(), any) << q;
        if (exe) {
            EXPECT_TRUE(ref.is(*exe, {Follows::Regular, Follows::Other})) << *exe;
            if (ref.is(q, {Follows::Regular, Follows::Other})) {
                EXPECT_EQ(*exe, q);
            }
        }
    }
}

// ---------------------------------------------------------------- random changes

// Names collide on purpose: case variants of each candidate, and bystanders.
const char* const kPool[] = {
    "a.Red",      "A.RED",      "b.Flr",      "b.flr",      "c.Yel",     "d.Grn",     "D.GRN", "DerIr1.Eop",
    "derir1.EOP", "ZemLok.Eop", "DerIr3.Exe", "derir3.exe", "plain.txt", "x.Red.txt", "Red",
};

class Changer {
public:
    Changer(const std::string& dir, const std::string& outside, unsigned seed) : dir_(dir), out_(outside), rng_(seed) {
        zt::writeFile(out_ + "/file", "x");
        ::mkdir((out_ + "/dir").c_str(), 0755);
        zt::writeFile(out_ + "/flip", "x");
    }

    // One random change; returns what it did.
    std::string step() {
        const std::string n = pick(), p = dir_ + "/" + n;
        switch (std::uniform_int_distribution<int>(0, 12)(rng_)) {
            case 0: {
                const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_NONBLOCK | O_CLOEXEC, 0644);
                if (fd >= 0) ::close(fd);
                return "create " + n;
            }
            case 1:
                if (::unlink(p.c_str()) != 0) ::rmdir(p.c_str());
                return "remove " + n;
            case 2:
            case 3: {
                const std::string to = pick();
                ::rename(p.c_str(), (dir_ + "/" + to).c_str());
                return "rename " + n + " -> " + to;
            }
            case 4: ::mkdir(p.c_str(), 0755); return "mkdir " + n;
            case 5: return link(out_ + "/file", n, "link to a file ");
            case 6: return link(out_ + "/dir", n, "link to a directory ");
            case 7: return link(out_ + "/missing", n, "dangling link ");
            case 8: return link(pick(), n, "relative link (maybe a loop) ");
            case 9: {
                // Retargeted in place: a new link renamed over the old one.
                const std::string tmp = dir_ + "/.tmp-link";
                ::symlink((out_ + (std::bernoulli_distribution(0.5)(rng_) ? "/dir" : "/file")).c_str(), tmp.c_str());
                ::rename(tmp.c_str(), p.c_str());
                return "link retargeted " + n;
            }
            case 10: {
                // What a link points at changes outside: no event here.
                const std::string f = out_ + "/flip";
                if (zt::entryType(f) == S_IFDIR) {
                    ::rmdir(f.c_str());
                    zt::writeFile(f, "x");
                } else {
                    ::unlink(f.c_str());
                    ::mkdir(f.c_str(), 0755);
                }
                return link(f, n, "flipping target, link ");
            }
            case 11: ::mkfifo(p.c_str(), 0644); return "fifo " + n;
            default: {
                const std::string from = std::bernoulli_distribution(0.5)(rng_) ? out_ + "/file" : dir_ + "/" + pick();
                ::link(from.c_str(), p.c_str());
                return "hard link " + n;
            }
        }
    }

private:
    std::string pick() { return kPool[std::uniform_int_distribution<std::size_t>(0, std::size(kPool) - 1)(rng_)]; }
    std::string link(const std::string& target, const std::string& n, const std::string& what) {
        ::symlink(target.c_str(), (dir_ + "/" + n).c_str());  // fails when the name is taken: fine
        return what + n + " -> " + target;
    }

    std::string dir_, out_;
    std::mt19937 rng_;
};

bool inotifyServes(const std::string& dir) {
    HeldDir held(dir);
    return !sys::changesUnseenByInotify(held.fd);
}

class Differential : public ::testing::TestWithParam<bool> {};

TEST_P(Differential, AgreesWithAFullReadAfterEveryChange) {
    const bool passMode = GetParam();
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        zt::TempDir dir, outside;
        if (!passMode && !inotifyServes(dir.path())) GTEST_SKIP() << "temporary directory not on a local file system";
        HeldDir held(dir.path());
        DirIndex::Options opts;
        opts.fullPassEveryUpdate = passMode;
        opts.linkWait = std::chrono::seconds(10);  // answers in microseconds; a loaded machine must not flake
        DirIndex idx(zt::lookout(), held.fd, opts);
        EXPECT_EQ(idx.watching(), !passMode);
        Changer change(dir.path(), outside.path(), seed);
        for (int i = 0; i < 1500; ++i) {
            const std::string what = change.step();
            idx.update();
            expectAgrees(idx, dir.path(), "seed " + std::to_string(seed) + " step " + std::to_string(i) + ": " + what);
            if (HasFailure()) return;
        }
        EXPECT_EQ(idx.watching(), !passMode) << "the watch was given up";
        const WorkDir held2 = WorkDir::hold(dir.path());
        StatusColor byPatterns = color::None;
        for (const auto& [pattern, level] : {std::pair{"*.Grn", color::Green},
                                             {"*.Yel", color::Warning},
                                             {"*.Red", color::Alert},
                                             {"*.Flr", color::Failure}})
            if (FindAny(held2, pattern)) byPatterns = level;
        EXPECT_EQ(idx.level(), byPatterns) << "FindAny disagrees";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Differential, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FullPassEachUpdate" : "Inotify"; });

TEST(DirIndex, QueueOverflowReadsTheDirectoryAgain) {
    zt::TempDir dir;
    if (!inotifyServes(dir.path())) GTEST_SKIP() << "temporary directory not on a local file system";
    long limit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    if (limit <= 0 || limit > 200000) GTEST_SKIP() << "inotify queue limit " << limit;
    HeldDir held(dir.path());
    DirIndex idx(zt::lookout(), held.fd);
    ASSERT_TRUE(idx.watching());

    // More events than the queue holds between two drains; the ones that
    // matter come last and are lost, so only a full read can find them.
    for (long i = 0; i <= limit; ++i) zt::writeFile(dir / ("f" + std::to_string(i) + ".Grn"), "");
    zt::writeFile(dir / "z.Red", "");
    zt::writeFile(dir / "ZemLok.Eop", "");
    std::filesystem::remove(dir / "f0.Grn");

    EXPECT_TRUE(idx.drain());
    idx.update();
    EXPECT_TRUE(idx.watching());
    EXPECT_EQ(idx.level(), color::Alert);
    EXPECT_TRUE(idx.hasNonDirectory("ZemLok.Eop"));
    EXPECT_EQ(idx.size(), static_cast<std::size_t>(limit + 2));

    std::filesystem::remove(dir / "z.Red");  // and events are followed again
    idx.update();
    EXPECT_EQ(idx.level(), color::Green);
}

TEST(DirIndex, DirectoryThatBecomesUnreadableSaysSoUntilReadableAgain) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    zt::TempDir dir;
    zt::writeFile(dir / "a.Red", "");
    const int failed = zt::asNobody(dir.path(), [&] {
        HeldDir held(dir.path());
        DirIndex idx(zt::lookout(), held.fd);
        int bad = idx.watching() ? 0 : 100;
        bad += idx.level() == color::Alert && idx.readError() == 0 ? 0 : 1;
        ::chmod(dir.path().c_str(), 0300);
        idx.update();
        bad += idx.readError() == EACCES ? 0 : 10;
        ::chmod(dir.path().c_str(), 0700);
        idx.update();
        bad += idx.level() == color::Alert && idx.readError() == 0 ? 0 : 1000;
        return bad;
    });
    EXPECT_EQ(failed, 0);
}

// A directory that may be searched but not listed: its level is unknown,
// but a close signal is still there to be found by its exact name.
TEST(DirIndex, SearchOnlyDirectoryFindsCloseSignalsByName) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    zt::TempDir dir;
    zt::writeFile(dir / "a.Red", "");
    zt::writeFile(dir / "DerIr2.Eop", "");
    zt::writeFile(dir / "zemlok.eop", "");  // another case: only a listing would tell
    const int failed = zt::asNobody(dir.path(), [&] {
        ::chmod(dir.path().c_str(), 0100);
        HeldDir held(dir.path());
        DirIndex idx(zt::lookout(), held.fd, DirIndex::onePass());
        int bad = idx.readError() == EACCES ? 0 : 1;
        bad += idx.hasNonDirectory("DerIr2.Eop") ? 0 : 10;
        bad += !idx.hasNonDirectory("ZemLok.Eop") && idx.level() == color::None ? 0 : 100;
        ::chmod(dir.path().c_str(), 0700);
        return bad;
    });
    EXPECT_EQ(failed, 0);
}

// Another account that may write the directory sets its times as often as it
// likes: that is no reason to read it. A change of its mode is, but paced: a
// few reads at once, then one a second, and the last change is read.
TEST(DirIndex, AttributeChangesReadItOnlyWhenAccessChangedAndPaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    zt::TempDir dir;
    if (!inotifyServes(dir.path())) GTEST_SKIP() << "temporary directory not on a local file system";
    zt::writeFile(dir / "a.Red", "");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // root's, and others may write it
    HeldDir held(dir.path());
    DirIndex idx(zt::lookout(), held.fd);
    ASSERT_TRUE(idx.watching());

    // The other account (nobody) touches it, over and over.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(255);
        for (int i = 0; i < 200; ++i)
            if (::utimensat(AT_FDCWD, dir.path().c_str(), nullptr, 0) != 0) ::_exit(1);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other account could not touch it";
    std::uint64_t generation = idx.generation();
    EXPECT_FALSE(idx.drain());  // no cue to poll
    idx.update();
    EXPECT_EQ(idx.generation(), generation);  // nothing read
    EXPECT_TRUE(idx.settled());

    // Its mode changed again and again: read a few times at once, then the
    // rest waits, and the directory is read again within about a second.
    int reads = 0;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(::chmod(dir.path().c_str(), i % 2 ? 0777 : 0775), 0);
        generation = idx.generation();
        EXPECT_TRUE(idx.drain());
        idx.update();
        reads += idx.generation() != generation;
    }
    EXPECT_GE(reads, 1);
    EXPECT_LE(reads, 3);
    EXPECT_FALSE(idx.settled());  // a read is still due
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    generation = idx.generation();
    idx.update();
    EXPECT_NE(idx.generation(), generation);
    EXPECT_TRUE(idx.settled());
    EXPECT_EQ(idx.level(), color::Alert);
}

// The entries' attributes, which another account changes on its own files
// as often as it likes, wake no one where the kernel tells the directory's
// own apart; the directory's own mode still does, on its own descriptor.
TEST(DirIndex, EntriesAttributeChangesStayOffTheWatch) {
    zt::TempDir dir;
    if (!inotifyServes(dir.path())) GTEST_SKIP() << "temporary directory not on a local file system";
    zt::writeFile(dir / "b.dat", "");
    zt::writeFile(dir / "a.Red", "");
    HeldDir held(dir.path());
    DirIndex idx(zt::lookout(), held.fd);
    ASSERT_TRUE(idx.watching());
    if (idx.ownAttributesFd() < 0) GTEST_SKIP() << "this kernel tells no directory's own attributes apart";
    const auto readable = [](int fd) { return zemlok::sys::waitReady(fd, -1, 0).valueOr(true); };
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "b.dat").c_str(), nullptr, 0), 0);
        ASSERT_EQ(::chmod((dir / "a.Red").c_str(), i % 2 ? 0644 : 0600), 0);
    }
    EXPECT_FALSE(readable(idx.notifyFd()));
    EXPECT_FALSE(readable(idx.ownAttributesFd()));
    ASSERT_EQ(::chmod(dir.path().c_str(), 0750), 0);
    EXPECT_TRUE(readable(idx.ownAttributesFd()));
    EXPECT_TRUE(idx.drain());
    EXPECT_FALSE(readable(idx.ownAttributesFd()));
    zt::writeFile(dir / "c.Red", "");  // names still come on the watch
    EXPECT_TRUE(readable(idx.notifyFd()));
}

TEST(DirIndex, DeletedDirectoryReadsAsEmptyAndANewOneIsIndexedAfresh) {
    zt::TempDir parent;
    const std::string path = parent / "status";
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    zt::writeFile(path + "/a.Red", "");
    zt::writeFile(path + "/ZemLok.Eop", "");
    HeldDir held(path);
    DirIndex idx(zt::lookout(), held.fd);
    EXPECT_EQ(idx.level(), color::Alert);

    std::filesystem::remove_all(path);
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    zt::writeFile(path + "/b.Flr", "");
    EXPECT_TRUE(idx.drain());
    idx.update();
    // The held directory is the deleted one: nothing in it, whatever the path
    // names now. (Its watch lives on while it is held: no event ends it.)
    EXPECT_EQ(idx.level(), color::None);
    EXPECT_FALSE(idx.hasNonDirectory("ZemLok.Eop"));
    idx.update();
    EXPECT_EQ(idx.level(), color::None);

    HeldDir again(path);
    DirIndex fresh(zt::lookout(), again.fd);
    EXPECT_EQ(fresh.watching(), inotifyServes(path));
    EXPECT_EQ(fresh.level(), color::Failure);
}

}  // namespace
}  // namespace zemlok
