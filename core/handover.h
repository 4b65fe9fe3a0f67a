// SPDX-License-Identifier: MIT
// Hand-over and close signals: the file protocol between instances.
//
// Every fixed name (signal files "*.Eop", companions "*.Exe") is looked up in
// the working directory without regard to ASCII case, so "derir1.eop" is the
// signal "DerIr1.Eop"; an existing entry is used under its own on-disk name.
// The directory is shared with other parties: no call here writes through a
// symlink, blocks on a FIFO, opens anything but a regular file or writes to a
// file with other links. Everything goes through the held directory.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dirindex.h"
#include "runmode.h"
#include "status.h"
#include "workdir.h"

namespace zemlok {

// "x" -> "RevEvu.Eop", "1".."4" -> "DerIr1.Eop".."DerIr4.Eop".
std::string signalFileName(char letter);

// Every name, in its exact case, that some instance heeds as its close
// signal: the corner tags' ("ZemLok.Eop", or "DerIr.Eop" for an argument
// found in both lists) and the five companions'.
const std::vector<std::string>& closeSignalNames();

// Writes `name` empty in `dir`: creates it (O_CREAT|O_EXCL) when no entry
// matches it ignoring case; otherwise truncates the matching non-directory
// entry (the exact-case one when several match), only when it is a regular
// file with one link. Anything else (symlink, FIFO, socket, device,
// hard-linked file, or only a directory matching) is left alone: false.
bool writeSignal(const WorkDir& dir, const std::string& name);

// Removes `name` from `dir`: every non-directory entry matching it ignoring
// case (exact case first), so that no variant of the signal survives. True
// when there is none or all were removed; false at the first entry that
// cannot be unlinked, leaving it. Entries are unlinked, never followed; a
// lone regular file is emptied first when it can be opened for writing.
bool KillFile(const WorkDir& dir, const std::string& name);

// Whether the signal `name` is present in `dir`: an entry matching it
// ignoring case that is not a directory. A symlink counts unless it leads to
// a directory; a dangling one counts.
bool signalPresent(const WorkDir& dir, const std::string& name);

enum class SwitchResult { Stay, HandedOver };

struct SwitchOutcome {
    SwitchResult result = SwitchResult::Stay;
    // Why a companion that is there could not be started, the first time
    // that companion fails for that reason; empty otherwise.
    std::string complaint;
    // Signal files were written or removed: changes of this instance's own,
    // which must not count as news that calls for another poll.
    bool touchedDirectory = false;
};

// The hand-over of a switch-mode instance, one step per poll. Self-contained
// (no window, no event loop): it may be called from any one thread at a time.
class HandOver {
public:
    // `settle`: how long a companion must have been left unchanged before it
    // is started (tests that write one and start it at once pass 0).
    explicit HandOver(std::chrono::milliseconds settle = std::chrono::seconds(1)) : settle_(settle) {}

    // When the status belongs to a companion other than `arg` whose entry is
    // in `dir` (matched ignoring case; not a directory itself): the entry is
    // opened and checked (openCompanion), that companion's signal is
    // removed, the signals of its letters are written in order (failures
    // passed over), and the opened executable is started with argv exactly
    // {dir.path() + "/" + on-disk name, companion argument}, in `dir`,
    // detached. HandedOver once it has been executed; the caller then waits
    // 500 ms and closes the window.
    //
    // Everything else is Stay, and a later poll tries again: no row applies,
    // the directory is lost, the executable is refused (a dangling or looping
    // link too), the companion's own signal cannot be removed (it would end
    // at once; nothing is written or started), or the exec fails. A companion
    // refused or failed is tried again at the next one-second poll at the
    // earliest (0.9 s after that try), whatever polls come between. An instance never keeps a close
    // signal of its own that a failed start wrote.
    //
    // A companion still being written is not started: one changed less than
    // `settle` ago (by its ctime, or, where the clock disagrees, since this
    // instance first saw it so) is waited out without a word, and one still
    // open for writing is refused (a script) or fails its exec with ETXTBSY
    // (a binary), and is tried again.
    //
    // The companion gets our environment with PATH made safe
    // (safeSearchPath); the outcome's complaint names the entries left out.
    //
    // The companion is looked up in `index` (kept current by the caller);
    // the overload without one reads the directory for it, its links
    // followed by `lookout`.
    SwitchOutcome step(StatusColor c, const std::string& arg, const WorkDir& dir, const DirIndex& index);
    SwitchOutcome step(StatusColor c, const std::string& arg, const WorkDir& dir, lookout::Lookout& lookout);

private:
    using Clock = std::chrono::steady_clock;
    bool settled(const sys::Program& program, Clock::time_point now);

    const std::chrono::milliseconds settle_;
    std::set<std::string> told_;   // complaints already made, one line each
    std::string failed_;           // the companion whose last try failed
    Clock::time_point retryAt_;    // and when it may be tried again
    std::string seen_;             // the identity of the companion last looked at
    Clock::time_point seenSince_;  // and since when it has been so
};

// The companion that HandOver::step would open for `c` and `arg` by `index`
// (as of its last update), or nullopt when the step would stay without
// opening anything: the level's own instance, or nothing of that name but
// directories. A dangling or looping link is due: the step says why it fails.
std::optional<std::string> companionDue(StatusColor c, const std::string& arg, const DirIndex& index);

// The companion executable that `c` calls for ("DerIr3.Exe" for an alert),
// or nullopt where the level's own instance (`arg`) already runs.
std::optional<std::string> companionFor(StatusColor c, const std::string& arg);

// The close-signal watcher: whether this instance must end now.
// Corner mode heeds the corner close signal of `names`; "SWX" heeds
// "RevEvu.Eop" and "SW1".."SW4" heed "DerIr1.Eop".."DerIr4.Eop"; any other
// instance heeds none. Presence as signalPresent, as of the index's last
// update (the overload with a directory reads it once, its links followed
// by `lookout`). Never deletes anything.
bool watcherSaysClose(const std::string& arg, const Names& names, const DirIndex& index);
bool watcherSaysClose(const std::string& arg, const Names& names, const WorkDir& dir, lookout::Lookout& lookout);

}  // namespace zemlok
