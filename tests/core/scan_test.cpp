// SPDX-License-Identifier: MIT
// FindAny and the scan, on real entries of every kind.
#include <gtest/gtest.h>
#include <unistd.h>

#include "status.h"
#include "testutil.h"

namespace zemlok {
namespace {

using zt::Make;

// Checks, on real directory entries, how marker files become one status colour and how the names
// behind a colour are listed. For the table, zt::make creates a row's entries, scan must give the
// highest level among them, and markerNames must agree on whether that level has names. The
// separate tests cover markers that change between scans, directories that cannot be held, the
// order and limit of the listing, and the one pattern form FindAny accepts. Each scan works on a
// WorkDir held beforehand, so a failed hold shows up as no colour and not as an error.
struct ScanCase {
    const char* what;
    std::vector<std::pair<Make, std::string>> entries;
    StatusColor expected;
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.what; }

// The text after the last dot decides, whatever its case: "x.tar.RED" is an Alert, "x.Red.txt" is
// nothing. A link is judged by its target, so one to a directory does not count, while a dangling
// one does.
const ScanCase kScans[] = {
    {"empty", {}, color::None},
    {"each level alone: Flr", {{Make::File, "a.Flr"}}, color::Failure},
    {"each level alone: Red", {{Make::File, "a.Red"}}, color::Alert},
    {"each level alone: Yel", {{Make::File, "a.Yel"}}, color::Warning},
    {"each level alone: Grn", {{Make::File, "a.Grn"}}, color::Green},
    {"highest wins: Flr over Grn", {{Make::File, "a.Flr"}, {Make::File, "b.Grn"}}, color::Failure},
    {"highest wins: Red over Yel, Grn",
     {{Make::File, "g.Grn"}, {Make::File, "y.Yel"}, {Make::File, "r.Red"}},
     color::Alert},
    {"highest wins: Yel over Grn", {{Make::File, "z.Grn"}, {Make::File, "y.Yel"}}, color::Warning},
    {"hidden marker", {{Make::File, ".job.Yel"}}, color::Warning},
    {"hidden, extension only", {{Make::File, ".Red"}}, color::Alert},
    {"read-only marker", {{Make::ReadOnly, "job.Yel"}}, color::Warning},
    {"upper-case extension", {{Make::File, "ALARM.RED"}}, color::Alert},
    {"mixed-case extension", {{Make::File, "x.fLr"}}, color::Failure},
    {"last dot decides", {{Make::File, "x.tar.RED"}}, color::Alert},
    {"not the extension",
     {{Make::File, "x.Red.txt"}, {Make::File, "x.Redx"}, {Make::File, "Red"}, {Make::File, "xRed"}},
     color::None},
    {"name not UTF-8", {{Make::File, "\xff\xfe.Red"}}, color::Alert},
    {"directory named like a marker", {{Make::Dir, "old.Red"}}, color::None},
    {"directory passed over, search goes on", {{Make::Dir, "d.Flr"}, {Make::File, "f.Flr"}}, color::Failure},
    {"marker in a subdirectory", {{Make::InSubdir, "x.Flr"}}, color::None},
    {"FIFO named like a marker (never opened)", {{Make::Fifo, "q.Red"}}, color::Alert},
    {"socket named like a marker", {{Make::Socket, "s.Grn"}}, color::Green},
    {"symlink to a file", {{Make::LinkToFile, "l.Grn"}}, color::Green},
    {"symlink to a directory", {{Make::LinkToDir, "l.Red"}}, color::None},
    {"dangling symlink", {{Make::Dangling, "l.Yel"}}, color::Warning},
};

// The plain TEST(Scan, ...) cases below do not use this fixture. They run as suite "Scan" and the
// rows as "Table/Scan", which matters when filtering.
class Scan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(Scan, GivesTheHighestLevelPresent) {
    // The second directory is handed to zt::make apart from the scanned one, so that link targets
    // need not lie among the entries under test.
    zt::TempDir dir, outside;
    for (const auto& [kind, name] : GetParam().entries) zt::make(dir.path(), name, kind, outside.path());
    // Taken once the entries exist, so the comparison at the end shows only what scan or
    // markerNames changed.
    const auto before = zt::listDir(dir.path());
    const WorkDir held = WorkDir::hold(dir.path());
    EXPECT_EQ(scan(held, zt::lookout()), GetParam().expected);
    // The listing counts by the same rules: the level found has names behind it.
    EXPECT_EQ(markerNames(held, GetParam().expected, zt::lookout()).count == 0, GetParam().expected == color::None);
    EXPECT_EQ(zt::listDir(dir.path()), before);  // neither changes anything
}

INSTANTIATE_TEST_SUITE_P(Table, Scan, ::testing::ValuesIn(kScans));

TEST(Scan, FollowsTheMarkersFromPollToPoll) {
    zt::TempDir dir;
    zt::writeFile(dir / "x.Red", "");
    zt::writeFile(dir / "y.Grn", "");
    EXPECT_EQ(scan(WorkDir::hold(dir.path()), zt::lookout()), color::Alert);
    // With the Red marker gone, the Grn one that it outranked decides, so the colour must fall
    // from Alert to Green.
    std::filesystem::remove(dir / "x.Red");
    EXPECT_EQ(scan(WorkDir::hold(dir.path()), zt::lookout()), color::Green);
}

TEST(Scan, LostOrMissingDirectoryGivesNone) {
    zt::TempDir dir;
    // A marker in the parent directory: a scan that fell back to it would give Failure instead of
    // None.
    zt::writeFile(dir / "a.Flr", "");
    EXPECT_EQ(scan(WorkDir::hold(dir / "missing"), zt::lookout()), color::None);
    zt::writeFile(dir / "plain", "");  // a file is no directory
    EXPECT_EQ(scan(WorkDir::hold(dir / "plain"), zt::lookout()), color::None);
}

// The count covers all names of the level, while the last argument limits only how many are
// listed.
TEST(MarkerNames, ListsOneLevelSortedByBytes) {
    zt::TempDir dir, outside;
    // Eight of these count as Red. The directory, the link to one, the entry in a subdirectory and
    // "x.Red.txt" do not, and two belong to other levels.
    const std::pair<Make, std::string> entries[] = {
        {Make::File, "b.Red"},        {Make::File, "B.Red"},
        {Make::File, "ALARM.RED"},    {Make::File, "\xff\xfe.Red"},
        {Make::File, ".hidden.red"},  {Make::Fifo, "pipe.Red"},
        {Make::Dangling, "gone.Red"}, {Make::LinkToFile, "link.rEd"},
        {Make::Dir, "dir.Red"},       {Make::LinkToDir, "linkdir.Red"},
        {Make::InSubdir, "deep.Red"}, {Make::File, "x.Red.txt"},
        {Make::File, "low.Yel"},      {Make::File, "lower.Grn"},
    };
    for (const auto& [kind, name] : entries) zt::make(dir.path(), name, kind, outside.path());
    const WorkDir held = WorkDir::hold(dir.path());

    // Bytes compare as unsigned: "." (0x2E) comes before "A" (0x41), capitals before small
    // letters, and 0xFF last. A locale's order would mix "B.Red" and "b.Red" with the rest
    // differently.
    const std::vector<std::string> red{".hidden.red", "ALARM.RED", "B.Red",    "b.Red",
                                       "gone.Red",    "link.rEd",  "pipe.Red", "\xff\xfe.Red"};
    // A limit of 100 is above the eight names, so nothing is cut off.
    EXPECT_EQ(markerNames(held, color::Alert, zt::lookout(), 100), (MarkerNames{8, red}));
    // Fewer asked for than there are: the first by the same order, and the count of all.
    EXPECT_EQ(markerNames(held, color::Alert, zt::lookout(), 3), (MarkerNames{8, {red.begin(), red.begin() + 3}}));
    // A limit of 0 still counts: eight markers, no names.
    EXPECT_EQ(markerNames(held, color::Alert, zt::lookout(), 0), (MarkerNames{8, {}}));
    EXPECT_EQ(markerNames(held, color::Warning, zt::lookout()), (MarkerNames{1, {"low.Yel"}}));
    EXPECT_EQ(markerNames(held, color::Failure, zt::lookout()), MarkerNames{});
    // Not levels: no names, not the whole directory.
    EXPECT_EQ(markerNames(held, color::None, zt::lookout()), MarkerNames{});
    EXPECT_EQ(markerNames(held, color::InfoBk, zt::lookout()), MarkerNames{});
    EXPECT_EQ(markerNames(WorkDir::hold(dir / "no-such-dir"), color::Alert, zt::lookout()), MarkerNames{});
}

TEST(FindAny, PatternForms) {
    zt::TempDir dir;
    zt::writeFile(dir / "a.Red", "");
    const WorkDir held = WorkDir::hold(dir.path());
    EXPECT_TRUE(FindAny(held, "*.Red"));
    EXPECT_TRUE(FindAny(held, "*.rED"));
    EXPECT_FALSE(FindAny(held, "*.Flr"));
    // The file a.Red exists, so the result is false because of the pattern's form and not for want
    // of a match.
    EXPECT_FALSE(FindAny(held, "a.Red"));  // only "*.EXT" is a pattern
    // An empty path must mean the root, as deriveNames turns "/" into "". The two scans are
    // compared with each other because what the root holds is not known here.
    EXPECT_EQ(scan(WorkDir::hold(""), zt::lookout()), scan(WorkDir::hold("/"), zt::lookout()));
}

}  // namespace
}  // namespace zemlok
