// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>
#include <ctime>

#include "deadline/agebook.h"
#include "deadline/content.h"
#include "deadline/duration.h"
#include "deadline/note.h"
#include "dirindex.h"
#include "testutil.h"
#include "workdir.h"

using namespace std::chrono_literals;
using namespace zemlok;
using namespace zemlok::deadline;

namespace {

// ---------------------------------------------------------------- content

struct ContentCase {
    // The text handed to parseContent, standing for the start of a marker's content.
    const char* head;
    std::optional<Deadline> deadline;
    // How many complaints the parse must return. Only their number is compared, so a changed
    // wording does not break the table.
    std::size_t complaints;
};

// Each row pairs a text with its deadline, period first and grace second. With no usable grace
// given, a tenth of the period is taken: 24h is 1440 minutes, so 144min. For 5m a tenth would be
// 30 seconds, which is raised to 1min. A known key with a bad value costs one complaint each, so
// "every=1w every= grace=1.5h" gives three; text that holds neither key gives none.
const ContentCase kContents[] = {
    {"", std::nullopt, 0},
    {"backup finished at 03:12, 14 GB", std::nullopt, 0},  // a message: silently nothing
    {"every=24h", Deadline{24h, 144min}, 0},               // grace a tenth...
    {"every=5m\n", Deadline{5min, 1min}, 0},               // ...at least a minute
    {"grace=2h\nevery=1d", Deadline{24h, 2h}, 0},          // in any order
    {"done. every=90s grace=30s trailing words", Deadline{90s, 30s}, 0},
    {"every=abc", std::nullopt, 1},
    {"every=24h grace=soon", Deadline{24h, 144min}, 1},  // the bad grace alone ignored
    {"grace=1h", std::nullopt, 0},                       // a grace without a period: no deadline
    {"every=1w every= grace=1.5h", std::nullopt, 3},
    {"everyone=1h xevery=1h", std::nullopt, 0},  // only the exact keys
};

TEST(DeadlineContent, Table) {
    for (const ContentCase& c : kContents) {
        const Content got = parseContent(c.head);
        EXPECT_EQ(got.deadline, c.deadline) << c.head;
        EXPECT_EQ(got.complaints.size(), c.complaints) << c.head;
    }
}

TEST(DeadlineDuration, ParsesOnlyWholePositiveAmounts) {
    EXPECT_EQ(parseDuration("90s"), 90s);
    EXPECT_EQ(parseDuration("15m"), 15min);
    EXPECT_EQ(parseDuration("6h"), 6h);
    EXPECT_EQ(parseDuration("2d"), 48h);
    // An amount is digits followed by one lower-case unit, with nothing before, between or after,
    // hence the failures of " 1h", "1H" and "3650d0". Zero is refused along with signs. The long
    // run of nines is about 8.6e18 seconds, far beyond what a 64-bit count of nanoseconds holds,
    // so it must be refused and not wrap around.
    for (const char* bad : {"", "s", "0s", "-1h", "+1h", "1.5h", "1w", "1H", " 1h", "1h ", "99999999999999d", "3650d0"})
        EXPECT_EQ(parseDuration(bad), std::nullopt) << '"' << bad << '"';
}

TEST(DeadlineNote, SaysWhichJobAndSinceWhen) {
    // The age is cut down to whole hours, 26 h 5 min reading as 26 h, and the period stays in
    // hours instead of becoming a day. The grace time does not appear in the sentence.
    EXPECT_EQ(sayOverdue({"backup.Grn", Lateness::Missed, 26h + 5min, {24h, 2h}}),
              "backup.Grn: missed \u2014 written 26 h ago, expected every 24 h");
    EXPECT_EQ(sayOverdue({"sync.Grn", Lateness::Late, 16min, {15min, 1min}}),
              "sync.Grn: late \u2014 written 16 min ago, expected every 15 min");
}

// ---------------------------------------------------------------- ages

// The clocks of a machine: boot counts suspend, mono does not, wall is set
// by hand (or by a time service) at will.
struct Clock {
    sys::Instant now{1000s, 1000s, 1774699200s};  // 2026-03-28 12:00 UTC
    // Time awake moves all three clocks alike.
    void pass(std::chrono::nanoseconds d) { now.boot += d, now.mono += d, now.wall += d; }
    // mono stands still here, so afterwards boot minus mono has grown by the length of the
    // suspend.
    void sleep(std::chrono::nanoseconds d) { now.boot += d, now.wall += d; }
    void setWall(std::chrono::nanoseconds d) { now.wall += d; }
};

// Rewrite and Look move no clock and ignore the step's `by`; Look is there to check a verdict
// before any time has passed.
enum class Do { Pass, Sleep, SetWall, Rewrite, Look };
struct Step {
    Do what;
    std::chrono::nanoseconds by{0};
    // A step that leaves this out is still checked, and must come out OnTime.
    Lateness expected = Lateness::OnTime;  // after the step
};

struct AgeCase {
    const char* name;
    Deadline deadline;
    // Known at the start with its mtime this far before the wall clock
    // (negative: in the future); nullopt: written after the start.
    std::optional<std::chrono::nanoseconds> modifiedAgo;
    std::vector<Step> steps;
};

// With {1h, 10min} a marker is Late past 60 minutes and Missed past 70, and the limit itself still
// belongs to the milder verdict. The first case reaches ages of 59, 61, 70 and 71 minutes, so 70
// is still Late. In the two-hour suspend the age jumps from 30 to 150 minutes, yet the earlier
// verdict holds for the 10 minutes of grace after the resume: OnTime at 9 minutes, then straight
// to Missed at 11, with no Late between.
const AgeCase kAges[] = {
    {"fresh, late, missed",
     {1h, 10min},
     std::nullopt,
     {{Do::Pass, 59min, Lateness::OnTime},
      {Do::Pass, 2min, Lateness::Late},
      {Do::Pass, 9min, Lateness::Late},
      {Do::Pass, 1min, Lateness::Missed}}},
    {"rewritten at 89 % of the way starts afresh",
     {1h, 10min},
     std::nullopt,
     {{Do::Pass, 53min + 24s, Lateness::OnTime},
      {Do::Rewrite},
      {Do::Pass, 59min, Lateness::OnTime},
      {Do::Pass, 2min, Lateness::Late}}},
    {"rewritten while missed: on time at once",
     {1h, 10min},
     std::nullopt,
     {{Do::Pass, 2h, Lateness::Missed}, {Do::Rewrite, 0s, Lateness::OnTime}}},
    {"there at the start: aged from its mtime",
     {1h, 10min},
     50min,
     {{Do::Look, 0s, Lateness::OnTime}, {Do::Pass, 11min, Lateness::Late}}},
    {"there at the start, long missed", {1h, 10min}, 26h, {{Do::Look, 0s, Lateness::Missed}}},
    {"mtime hours in the future: aged from now",
     {1h, 10min},
     -5h,
     {{Do::Pass, 59min, Lateness::OnTime}, {Do::Pass, 2min, Lateness::Late}}},
    {"a suspend of two hours: a grace time to catch up",
     {1h, 10min},
     std::nullopt,
     {{Do::Pass, 30min, Lateness::OnTime},
      {Do::Sleep, 2h, Lateness::OnTime},
      {Do::Pass, 9min, Lateness::OnTime},
      {Do::Pass, 2min, Lateness::Missed}}},
    {"late before the suspend: stays late, not newly missed",
     {1h, 10min},
     std::nullopt,
     {{Do::Pass, 65min, Lateness::Late}, {Do::Sleep, 2h, Lateness::Late}, {Do::Pass, 11min, Lateness::Missed}}},
    {"written after the resume: its own age",
     {1h, 10min},
     std::nullopt,
     {{Do::Sleep, 5h}, {Do::Rewrite}, {Do::Pass, 61min, Lateness::Late}}},
    {"a short suspend counts its time too",
     {1h, 10min},
     std::nullopt,
     {{Do::Pass, 50min},
      {Do::Sleep, 5min, Lateness::OnTime},
      {Do::Pass, 9min, Lateness::OnTime},
      {Do::Pass, 2min, Lateness::Late}}},
    {"wall clock set forward and back moves no age",
     {1h, 10min},
     std::nullopt,
     {{Do::Pass, 30min},
      {Do::SetWall, 5h, Lateness::OnTime},
      {Do::SetWall, -30h, Lateness::OnTime},
      {Do::Pass, 29min, Lateness::OnTime},
      {Do::Pass, 2min, Lateness::Late}}},
};

TEST(AgeBook, TableOfAges) {
    for (const AgeCase& c : kAges) {
        SCOPED_TRACE(c.name);
        Clock clock;
        AgeBook book;
        // The book looks at the clocks before it knows any marker and again after each step, so a
        // suspend always falls between two looks.
        book.look(clock.now);
        std::int64_t version = 1;
        // Captures by reference, so each call uses the version and wall clock of that moment. A
        // negative `ago` gives an mtime in the future.
        const auto stampNow = [&](std::chrono::nanoseconds ago) {
            return Stamp{static_cast<std::uint64_t>(version), (clock.now.wall - ago).count(), 10};
        };
        // The last argument says whether the marker was there at the start. If so its mtime sets
        // the age; if not, the age begins at the instant passed in.
        book.saw("job.Grn", stampNow(c.modifiedAgo.value_or(0s)), c.deadline, clock.now, c.modifiedAgo.has_value());
        int i = 0;
        for (const Step& s : c.steps) {
            SCOPED_TRACE("step " + std::to_string(++i));
            switch (s.what) {
                case Do::Pass: clock.pass(s.by); break;
                case Do::Sleep: clock.sleep(s.by); break;
                case Do::SetWall: clock.setWall(s.by); break;
                case Do::Rewrite:
                    // Raised before the stamp is built, so the book gets a stamp that differs from
                    // the last one. The false below starts the age at this instant, even for a
                    // marker first known from the start.
                    ++version;
                    book.saw("job.Grn", stampNow(0s), c.deadline, clock.now, false);
                    break;
                case Do::Look: break;
            }
            book.look(clock.now);
            EXPECT_EQ(book.latenessOf("job.Grn", clock.now), s.expected);
            // The verdict changes nowhere but where the book said it would.
            const auto next = book.nextChange(clock.now);
            if (next) {
                sys::Instant before = clock.now;
                // nextChange answers on the boot clock with the first nanosecond of the new
                // verdict. One nanosecond earlier is exactly the limit, 60 minutes for a one-hour
                // period, where the present verdict must still hold.
                before.boot = before.mono = *next - 1ns;
                EXPECT_EQ(book.latenessOf("job.Grn", before), s.expected);
            } else {
                EXPECT_EQ(s.expected, Lateness::Missed);  // nothing ahead but for a missed one
            }
        }
    }
}

TEST(AgeBook, DaylightSavingChangeMovesNoAge) {
    // 01:30 and 03:30 local on the night Berlin skips 02:00 to 03:00 are one
    // hour apart, not two: a tag that aged by local time would call a job
    // with a 90 minute period late.
    const char* before = std::getenv("TZ");
    // Copied because setenv may invalidate what getenv returned; from here on `before` only tells
    // whether TZ was set at all.
    const std::string saved = before ? before : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    const auto local = [](int hour, int minute) {
        std::tm t{};
        // tm_mon counts from 0, so 2 is March. A tm_isdst of -1 leaves it to mktime to find out
        // whether summer time applies at that hour.
        t.tm_year = 2026 - 1900, t.tm_mon = 2, t.tm_mday = 29, t.tm_hour = hour, t.tm_min = minute, t.tm_isdst = -1;
        return std::chrono::seconds(std::mktime(&t));
    };
    const std::chrono::nanoseconds written = local(1, 30), started = local(3, 30);
    // 01:30 is 00:30 UTC and 03:30 is 01:30 UTC. Without the zone's rules the two would lie 2h
    // apart and the ages below would be wrong.
    ASSERT_EQ(started - written, 1h);  // the zone's rules are there
    sys::Instant now{1000s, 1000s, started};
    AgeBook book;
    book.saw("job.Grn", {1, written.count(), 10}, Deadline{90min, 10min}, now, true);
    EXPECT_EQ(book.latenessOf("job.Grn", now), Lateness::OnTime);
    // Already 60 minutes old at the start, the marker is now 89 and after the next move 91, one
    // minute to either side of its 90 minute period.
    now.boot += 29min, now.mono += 29min, now.wall += 29min;
    EXPECT_EQ(book.latenessOf("job.Grn", now), Lateness::OnTime);
    now.boot += 2min, now.mono += 2min, now.wall += 2min;
    EXPECT_EQ(book.latenessOf("job.Grn", now), Lateness::Late);
    // Tests `before` and not `saved`, since an unset TZ and an empty one would look the same in
    // the copy.
    if (before)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(AgeBook, NoTimerWithoutADeadlineAhead) {
    sys::Instant now{1000s, 1000s, 1774699200s};
    AgeBook book;
    EXPECT_EQ(book.nextChange(now), std::nullopt);
    book.saw("a.Grn", {1, now.wall.count(), 1}, Deadline{2s, 1s}, now, false);
    book.saw("b.Grn", {2, now.wall.count(), 1}, Deadline{1h, 1min}, now, false);
    EXPECT_EQ(book.nextChange(now), now.boot + 2s + 1ns);  // the soonest of all
    now.boot += 10s, now.mono += 10s;
    // Ten seconds exceed the 3 seconds of period and grace of a.Grn. Taking the 10s off again
    // gives the instant at which b.Grn was seen.
    EXPECT_EQ(book.nextChange(now), now.boot - 10s + 1h + 1ns);             // a.Grn is missed: nothing more from it
    // The stamp is the same as before, so the deadline must go even without a new version.
    book.saw("b.Grn", {2, now.wall.count(), 1}, std::nullopt, now, false);  // its deadline taken out
    EXPECT_EQ(book.nextChange(now), std::nullopt);
    // a.Grn stays listed as overdue although no change lies ahead of it.
    EXPECT_EQ(book.overdue(now).size(), 1u);
}

// ---------------------------------------------------------------- the index

void setModified(const std::string& path, std::chrono::seconds ago) {
    const std::time_t t = std::time(nullptr) - ago.count();
    // Access and modification time, in that order, both in whole seconds.
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    // A failed ASSERT leaves only this helper; the calling test goes on, already marked as failed.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(DirIndexDeadlines, RaiseTheLevelOfAMarkerOverdueAndNoOther) {
    zt::TempDir dir;
    zt::writeFile(dir / "backup.Grn", "every=1h grace=10m\n");
    setModified(dir / "backup.Grn", 2h);  // there at the start, long missed
    zt::writeFile(dir / "sync.Grn", "every=1h\n");
    // With no grace given it is a tenth, 6 minutes, so 62 minutes lies between Late at 60 and
    // Missed at 66.
    setModified(dir / "sync.Grn", 62min);  // late
    zt::writeFile(dir / "fresh.Grn", "every=1h\n");
    zt::writeFile(dir / "talk.Grn", "every=1h is what my cron says\n");
    setModified(dir / "talk.Grn", 3h);  // "is what ..." means nothing; every=1h still counts
    zt::writeFile(dir / "big.Grn", std::string(4096, 'x') + " every=1m");  // beyond the head: unread
    setModified(dir / "big.Grn", 3h);
    ASSERT_EQ(::mkfifo((dir / "pipe.Grn").c_str(), 0600), 0);           // never opened: no writer would ever come
    ASSERT_EQ(::symlink("backup.Grn", (dir / "link.Grn").c_str()), 0);  // never followed to be read
    // Declared before the index and so destroyed after it, which keeps the descriptor open as long
    // as the index lives.
    const WorkDir held = WorkDir::hold(dir.path());
    DirIndex index(zt::lookout(), held.dir().fd(), DirIndex::onePass());
    EXPECT_EQ(index.level(), color::Alert);
    ASSERT_EQ(index.overdue().size(), 3u);
    // The list goes by name and not by severity: the late sync.Grn stands between two missed ones.
    EXPECT_EQ(index.overdue()[0].name, "backup.Grn");
    EXPECT_EQ(index.overdue()[0].lateness, Lateness::Missed);
    EXPECT_EQ(index.overdue()[1].name, "sync.Grn");
    EXPECT_EQ(index.overdue()[1].lateness, Lateness::Late);
    EXPECT_EQ(index.overdue()[2].name, "talk.Grn");
    // A missed marker counts as Alert and a late one as Warning, whatever its extension says, as
    // long as its own level is not higher.
    EXPECT_EQ(index.markerNames(color::Alert, 10), (MarkerNames{2, {"backup.Grn", "talk.Grn"}}));
    EXPECT_EQ(index.markerNames(color::Warning, 10), (MarkerNames{1, {"sync.Grn"}}));
    // Every marker still stands for its own level too.
    EXPECT_EQ(index.markerNames(color::Green, 10).count, 7u);
    ASSERT_TRUE(index.nextDeadline().has_value());  // fresh.Grn and sync.Grn are ahead
    // Hours later, with no update between: the same verdicts, older.
    sys::Instant later = sys::now();
    // Only boot is moved. By then fresh.Grn would be past its 66 minutes too, yet the list keeps
    // to the three already found and only their ages grow.
    later.boot += 3h;
    const std::vector<Overdue> aged = index.overdueAsOf(later);
    ASSERT_EQ(aged.size(), 3u);
    EXPECT_EQ(aged[0].lateness, Lateness::Missed);
    EXPECT_GE(aged[0].age - index.overdue()[0].age, 3h);
    // The extra minute allows for the time the test itself takes between the index's reading and
    // this one.
    EXPECT_LT(aged[0].age - index.overdue()[0].age, 3h + 1min);
}

TEST(DirIndexDeadlines, OwnLevelCountsWhenHigher) {
    zt::TempDir dir;
    zt::writeFile(dir / "job.Flr", "every=1h\n");
    // Five hours is well past the 66 minutes of period and grace, so the marker is missed, but
    // Failure outranks the Alert this would bring.
    setModified(dir / "job.Flr", 5h);
    const WorkDir held = WorkDir::hold(dir.path());
    DirIndex index(zt::lookout(), held.dir().fd(), DirIndex::onePass());
    EXPECT_EQ(index.level(), color::Failure);
    EXPECT_EQ(index.markerNames(color::Failure, 10), (MarkerNames{1, {"job.Flr"}}));
    EXPECT_EQ(index.markerNames(color::Alert, 10).count, 0u);  // not listed twice
}

TEST(DirIndexDeadlines, ARewriteSeenByInotifyStartsTheAgeAfresh) {
    zt::TempDir dir;
    zt::writeFile(dir / "job.Grn", "every=1h\n");
    setModified(dir / "job.Grn", 2h);
    const WorkDir held = WorkDir::hold(dir.path());
    DirIndex index(zt::lookout(), held.dir().fd(), DirIndex::Options{.passOffThread = false});
    ASSERT_TRUE(index.watching());
    EXPECT_EQ(index.level(), color::Alert);
    // Written in place, its time set back again: still a new version.
    zt::writeFile(dir / "job.Grn", "every=1h \n");
    // By its mtime the file would still be missed; only the rewrite noticed while watching can
    // make it on time.
    setModified(dir / "job.Grn", 2h);
    // The new content need not be in after the first update, so this tries for up to 2 seconds,
    // 200 times 10ms, and stops as soon as the level turns Green.
    for (int i = 0; i < 200 && index.level() != color::Green; ++i) {
        std::this_thread::sleep_for(10ms);
        index.update();
    }
    EXPECT_EQ(index.level(), color::Green);
    EXPECT_TRUE(index.overdue().empty());
}

}  // namespace
