// SPDX-License-Identifier: MIT
// The directory index: the candidate entries of the watched directory (marker
// names by level, signal names "*.Eop", companion names "*.Exe"), kept
// current by inotify where the kernel sees every change, so that a poll, a
// watcher tick and a companion lookup cost no directory read.
//
// Everything else in the directory is passed over by name alone: no stat, no
// allocation, no copy. The directory is read whole at the start, after the
// event queue overflowed, after its owner, group or mode changed (paced: a
// change of its times alone, which any account that may write it can make,
// costs nothing), once the watch is gone (the directory deleted or
// unmounted), and at every update where inotify cannot serve: out of
// instances or watches, or a file system whose changes are made elsewhere
// (network, cluster and FUSE file systems, told by statfs). There every
// update is one full pass, which is how one shared directory serves many
// machines.
//
// inotify tells a watched directory of its entries' attribute changes along
// with its own, and another account may change those of its own entries as
// often as it likes: where the kernel offers a watch of the directory's own
// attributes (sys::watchOwnAttributes), they come on that one and the
// entries' reach no one.
//
// A regular marker's head is read by the lookout too, when it comes, when
// it is written (closed after writing: `touch` opens it so) or renamed into
// place, and at every full pass (where the lookout then reads only those
// whose version changed): a deadline in it (deadline/content.h) may raise
// the level it stands for, as deadline/agebook.h judges, as of each update.
// A marker that cannot be read keeps its level and what was known of its
// deadline.
//
// Symlinks are classified by the lookout (their target can lie on a file
// system that stalls): again at every update, unless the answer stands (see
// lookout/links.h); a link keeps its last answer while its call is outstanding, and
// a link with no answer yet counts as a non-directory.
//
// Where inotify cannot serve, the full pass is made by the lookout too: an
// update waits a moment for it, and when it has not come, the index keeps
// what the last pass found and says the directory is not answering; the
// pass's answer is taken in by a later update.
//
// Single-threaded: one thread makes, updates, asks and destroys an index
// (the window's, or a tool's), and nothing in it locks. The lookout's answers
// reach it only through the calls made on that thread (pump, wait), never by
// a callback from another one.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "deadline/agebook.h"
#include "linkprobe.h"
#include "status.h"
#include "sys.h"

namespace zemlok {

// Why a name is kept: its extension, compared ignoring ASCII case.
enum class Role : std::uint8_t { Failure, Alert, Warning, Green, Signal, Companion };

// The role of `name`, or nullopt for a name the index passes over.
std::optional<Role> candidateRole(std::string_view name);

// One pass over `dir`: every candidate entry with its own kind (never
// Unknown: lstat'ed where the listing does not tell), appended to `entries`.
// 0, or the errno of a directory that cannot be listed: then only the close
// signals (closeSignalNames) found by a lookup of their exact names are
// appended, since a directory that may be searched but not read still
// tells whether a name is there.
int readCandidates(sys::FdRef dir, std::vector<std::pair<std::string, sys::Kind>>& entries);

class DirIndex {
public:
    struct Options {
        // Never use inotify: a full pass at every update.
        bool fullPassEveryUpdate = false;
        // How long an update waits for links it has just asked about; a link
        // whose earlier call is still outstanding is not waited for again.
        std::chrono::milliseconds linkWait{25};
        // How long an update waits for a full pass it has just asked for (at
        // least linkWait); one whose earlier pass is outstanding waits not.
        std::chrono::milliseconds passWait{250};
        // Full passes by the lookout; false: on the calling thread.
        bool passOffThread = true;
    };

    // For one answer now (tools, tests, the hand-over): no watch, one pass, and links
    // waited for up to a few seconds.
    static Options onePass() {
        Options o;
        o.fullPassEveryUpdate = true;
        o.linkWait = std::chrono::seconds(5);
        o.passOffThread = false;
        return o;
    }

    // `dirFd` (O_PATH is enough) is borrowed and must outlive the index, as
    // must `lookout`, which follows its links; the directory is read once here.
    DirIndex(lookout::Lookout& lookout, int dirFd) : DirIndex(lookout, dirFd, Options()) {}
    DirIndex(lookout::Lookout& lookout, int dirFd, Options options);
    // With the watch made elsewhere (where looking at the directory's file
    // system may wait): `notify` is an inotify descriptor that watches
    // `dirFd`, or none for a full pass at every update.
    DirIndex(lookout::Lookout& lookout, int dirFd, sys::Fd notify, Options options);
    ~DirIndex();
    DirIndex(const DirIndex&) = delete;
    DirIndex& operator=(const DirIndex&) = delete;

    // The inotify descriptor to wait on (readable when events are pending),
    // or -1 while every update is a full pass.
    int notifyFd() const { return notify_.get(); }
    // A second one to wait on, for the directory's own attribute changes
    // where the kernel tells them apart from its entries' (-1: none; then
    // notifyFd tells of both). drain() reads both.
    int ownAttributesFd() const { return ownAttributes_.get(); }
    bool watching() const { return notify_.ok(); }

    // Reads the pending events and applies them. True when a candidate entry
    // changed or the directory must be read whole again: the caller's cue to
    // poll soon.
    bool drain();

    // Brings the index up to date for one poll or watcher tick: pending
    // events, a full pass where one is due, the links classified again.
    void update();

    // Reads the whole directory now, in one pass.
    void fullPass();

    // Whether an update now would change nothing: inotify serves, no full
    // pass is due or outstanding, every link stands or has its call out,
    // every marker's head is read or has its call out (its answer is news,
    // as a link's), and no deadline has come.
    // Pending inotify events are not looked at: their descriptor turns
    // readable, and drain() takes them in.
    bool settled() const {
        return watching() && !fullPassDue_ && !accessChanged_ && passCall_ == 0 && !passAnswer_ && probe_.settled()
               && !readAnswer_ && toRead_.empty() && !deadlineCame();
    }
    // `told` is called when an answer comes outside update(): a link's that
    // changed (unasked, after a change on its way), a full pass that came
    // too late for the update that asked for it, or markers' heads. An
    // update is due.
    void onLinkNews(std::function<void()> told);

    // Changes with every change of the answers below; no two states of any
    // index in the process share a number.
    std::uint64_t generation() const { return generation_; }

    // ---- answers, as of the last update

    // The highest level that a counting marker gives (a marker counts unless
    // it is a directory or a link to one), or color::None. A late marker
    // gives at least Warning, a missed one at least Alert.
    StatusColor level() const;

    // The counting markers that stand for `level` (by name, or late or
    // missed): how many, and the first `first` names in byte order; none for
    // color::None or any other value that is no level. Costs the names asked
    // for and the markers overdue, never a walk over the level's markers.
    MarkerNames markerNames(StatusColor level, std::size_t first) const;

    // The markers late or missed, in name order, with their ages as of the
    // last update; overdueAsOf gives the same verdicts with the ages at
    // `now` (a tooltip shown long after the update that made it).
    const std::vector<deadline::Overdue>& overdue() const { return overdue_; }
    std::vector<deadline::Overdue> overdueAsOf(const sys::Instant& now) const;
    // When (on the boot clock, sys::Instant::boot) a marker next turns late
    // or missed, or a resume's grace ends: the update then due. None when no
    // marker carries a deadline ahead.
    std::optional<std::chrono::nanoseconds> nextDeadline() const { return nextDeadline_; }
    bool deadlineCame() const { return nextDeadline_ && sys::now().boot >= *nextDeadline_; }

    // Every candidate entry whose name equals `name` ignoring ASCII case, of
    // any kind, the exact-case one first.
    std::vector<std::string> entriesMatching(std::string_view name) const;

    // Whether an entry matching `name` ignoring case is no directory,
    // following links (a dangling link counts, a link to a directory not).
    bool hasNonDirectory(std::string_view name) const;

    // The first entry matching `name` ignoring case (exact case first) that
    // resolves to a regular file or another non-directory; a dangling link,
    // a directory or a link to one is no companion.
    std::optional<std::string> companion(std::string_view name) const;

    // False once a full pass asked for has gone unanswered for a second: the
    // directory does not answer (true where inotify serves).
    bool answering() const {
        return passCall_ == 0 || std::chrono::steady_clock::now() - passAsked_ < std::chrono::seconds(1);
    }

    // How long the full pass still outstanding has waited (0: none is).
    std::chrono::steady_clock::duration unanswered() const {
        return passCall_ == 0 ? std::chrono::steady_clock::duration(0) : std::chrono::steady_clock::now() - passAsked_;
    }

    // The directory as the lookout knows it, for the hand-over.
    lookout::DirId lookoutDir() const { return probe_.dir(); }

    // Why the last full pass could not list the directory (an errno), or 0.
    // Where it cannot be listed, its level is unknown, whatever level()
    // says: the caller shows that it cannot see.
    int readError() const { return readError_; }

    // Candidate entries held (for the benchmarks and tests).
    std::size_t size() const;

private:
    struct Entry {
        Role role;
        sys::Kind type;                   // its own; never Unknown or Missing once stored
        std::optional<sys::Kind> target;  // links: the last answer
    };
    // Ordered by name: a level's first names are its table's first, found
    // in a walk as short as the list.
    using Table = std::map<std::string, Entry, std::less<>>;
    // The markers of one level, those that count apart from the others
    // (directories and links to them): the count is counting.size(), and the
    // names listed never wait on a walk past entries that do not count.
    struct Shelves {
        Table counting, other;
    };
    // Where an entry is held: its table and position, or no table.
    struct Place {
        Table* table = nullptr;
        Table::iterator it;
    };

    Table& tableFor(const Entry& e);
    // The tables that may hold an entry of role `r` (the second may be null).
    std::array<const Table*, 2> tablesOf(Role r) const;
    Place find(std::string_view name, Role r);
    const Entry* entryOf(std::string_view name, Role r) const;
    // Calls fn(name, entry) for every entry held of role `r`.
    template <class Fn>
    void forEachOf(Role r, Fn fn) const;
    static bool counts(const Entry& e);
    // `e` at `at`, moved to the table it now belongs to.
    void refile(Place at, const Entry& e);
    // `replaced`: the entry is known to be new (an event told of it).
    void put(std::string name, Entry e, bool replaced = false);
    void erase(const std::string& name, Role r);
    void resync(std::string_view name, Role r, std::uint32_t mask);
    void classifyLinks();
    void askForPass();
    void takePassAnswer();
    void takePass(const std::vector<std::pair<std::string, sys::Kind>>& entries, int error);
    void setTarget(const std::string& name, std::optional<sys::Kind> target);
    void stopWatching();
    // Whether the directory's owner, group or mode differ from dirAccess_
    // (then taken in, and a full pass due at the paced time).
    bool accessChanged();
    void newGeneration();
    // The heads to read: `known`, the marker was there at the start.
    void toRead(const std::string& name, bool known);
    void askReads();
    void takeReads();
    void judgeDeadlines();

    const int dirFd_;
    const Options options_;
    sys::Fd notify_;
    sys::Fd ownAttributes_;
    bool fullPassDue_ = true;
    LinkProbe probe_;
    Shelves markers_[4];  // by level, Failure first
    Table fixed_;         // signals and companions
    std::set<std::string> links_;
    lookout::CallId passCall_ = 0;  // the full pass asked of the lookout, if any
    std::chrono::steady_clock::time_point passAsked_;
    std::optional<lookout::Listing> passAnswer_;  // its answer, not taken in yet
    std::uint64_t generation_ = 0;
    int readError_ = 0;
    bool updating_ = false;
    std::function<void()> news_;
    // The directory's owner, group and mode as the start or its last
    // attribute event found them; a change is read at the first update from nextAccessPass_ on.
    std::tuple<unsigned, unsigned, unsigned> dirAccess_{~0u, ~0u, ~0u};
    bool accessChanged_ = false;
    std::chrono::steady_clock::time_point nextAccessPass_;
    // Marker heads: to be asked for (name: known at the start), asked for,
    // and their answer not taken in yet; the version last read of each.
    std::map<std::string, bool> toRead_, reading_;
    lookout::CallId readCall_ = 0;
    std::optional<lookout::MarkerHeads> readAnswer_;
    std::map<std::string, lookout::Version> versions_;
    bool started_ = false;  // the first full pass was taken in
    deadline::AgeBook book_;
    std::set<std::string> said_;  // complaints of malformed deadlines, each said once
    std::vector<deadline::Overdue> overdue_;
    StatusColor overdueLevel_ = color::InfoBk;
    std::optional<std::chrono::nanoseconds> nextDeadline_;
    std::chrono::nanoseconds judgedAt_{0};  // the boot clock at the last judgement
};

}  // namespace zemlok
