// SPDX-License-Identifier: MIT
// The working directory and its index on the event loop. The lookout holds
// the directory and follows it (lookout/client.h, WorkDir): the window's thread
// never looks it up, so a share that stalls from the start freezes nothing.
// The index starts over on whatever directory the lookout holds now. Its
// inotify descriptor is on a socket notifier, and changes of candidate
// entries are announced once, about 50 ms after the first of them (changes
// within that time coalesce), so that a new marker shows without waiting
// for the next one-second poll. Events that keep coming are read at most
// once in that time, all that queued at once: another account that makes
// and removes names in the directory as fast as it can costs the tag one
// read per settle time, not one wake for each of its calls.
#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "dirindex.h"

class QSocketNotifier;
class QTimer;

class IndexFeed : public QObject {
    Q_OBJECT

public:
    // `lookout` holds and follows the directory; it outlives the feed.
    explicit IndexFeed(zemlok::lookout::Lookout& lookout, QObject* parent = nullptr);
    ~IndexFeed() override;

    // Has the lookout hold the process's current directory, known as `path`.
    // Until it answers, the index holds nothing.
    void hold(std::string path);
    // Has the lookout look again at the path (WorkDir::refresh), unless it
    // is still at it, or the directory is one inotify serves that still
    // lives, its name in the directory above is watched, and neither that
    // watch nor the mount table has told of a change since the last look.
    // When another directory (or none) is held now, the index starts over on
    // it and changed() follows (the first one held is announced by nothing:
    // the next update reads it).
    void refresh();

    // Brings the index up to date for a poll or a watcher tick, and returns it.
    const zemlok::DirIndex& update();

    const zemlok::DirIndex& index() const { return *index_; }
    // Whether the lookout has answered for the directory since hold().
    bool held() const { return held_; }

    // Whether an update now would change nothing (DirIndex::settled), with no
    // look at the path outstanding: a tick may then skip its read. A link
    // whose answer changes unasked ends it, and changed() tells of that.
    bool settled() const { return held_ && call_ == 0 && !answer_ && index_->settled(); }

    // Whether every change of what the index reads comes as an event, so
    // that nothing needs a look until one comes: the directory held, watched
    // by inotify and readable, its name in the directory above watched,
    // nothing asked or waited for, and the mount table watched (a mount on
    // the path or one taken away, the directory deleted, renamed or
    // replaced, asks the lookout at once, and changed() follows when another
    // directory, or none, is held).
    bool eventsTell() const {
        return settled() && lost_ == 0 && cannotHold_.empty() && index_->readError() == 0 && mountNotifier_
               && namesNotifier_;
    }
    // False while the lookout has not answered for the directory for a
    // second, or while the index waits for a directory that does not answer.
    bool answering() const;
    // How long the oldest look or read still outstanding has waited.
    std::chrono::milliseconds unanswered() const;

    // Why no directory is held, as the lookout last said (WorkDir::Lost),
    // and since when; why none could be held at all ("" once one is).
    std::uint8_t lost() const { return lost_; }
    std::int64_t lostSince() const { return lostSince_; }
    const std::string& cannotHold() const { return cannotHold_; }

    // The lookout has a new helper: everything asked of the old one is void,
    // and the directory is held anew.
    void restart();

signals:
    // A candidate entry changed (or the directory must be read again, or
    // another one is held, or a link's answer changed unasked) since the last
    // announcement.
    void changed();

private:
    void ask();
    void takeAnswer();
    void reset(zemlok::sys::Fd dir, zemlok::sys::Fd notify, zemlok::sys::Fd names);
    // drain: the first events after a quiet spell, read at once; then the
    // notifiers rest, and pacedDrain reads what came meanwhile, once per
    // settle time, until nothing did.
    void drain();
    void pacedDrain();
    void setNotifiersEnabled(bool on);
    void drainNames();
    void pacedDrainNames();
    void announce();
    void followWatch();
    void followHeal();
    void followStall();
    void followDeadline();

    zemlok::lookout::Lookout& lookout_;
    std::uint32_t workDir_ = 0;  // the lookout's, from hold() on
    std::string path_;
    std::uint64_t call_ = 0;  // the lookout's look outstanding, if any
    std::chrono::steady_clock::time_point asked_;
    std::optional<zemlok::lookout::Held> answer_;  // its answer, taken in on the event loop
    bool held_ = false;                            // the first answer has come
    std::uint8_t lost_ = 0;
    std::int64_t lostSince_ = 0;
    std::string cannotHold_;
    zemlok::sys::Fd dir_;  // what the index reads
    zemlok::sys::MountWatch mounts_ =
        zemlok::sys::MountWatch::open().valueOr({});  // a change calls for a look at the path
    QSocketNotifier* mountNotifier_ = nullptr;
    bool mountsChanged_ = false;  // since the last look at the path
    // The names in the directory above the one held (watched by the lookout,
    // Held::names) and the last component of the path, which alone counts.
    zemlok::sys::Fd names_;
    std::string leaf_;
    QSocketNotifier* namesNotifier_ = nullptr;
    // After each read of those names, the next waits this long: a storm of
    // other names there (a busy home or team folder) is read in batches, as
    // the directory's own events are, and a change of the path's own name
    // that comes in the pause waits as long.
    QTimer* namesPace_ = nullptr;
    bool pathChanged_ = false;  // since the last look at the path
    std::unique_ptr<zemlok::DirIndex> index_;
    QSocketNotifier* notifier_ = nullptr;
    QSocketNotifier* ownNotifier_ = nullptr;  // the directory's own attributes, where told apart
    QTimer* settle_ = nullptr;
    QTimer* pace_ = nullptr;
    // While no directory is held (deleted, unmounted, not to be held) or it
    // cannot be read, the path is looked at ten times a second: nothing
    // tells of its return.
    QTimer* heal_ = nullptr;
    QTimer* stall_ = nullptr;  // cues a poll when a read still outstanding turns the tag blind
    // Cues a poll when a marker next turns late or missed: on the boot clock,
    // which counts suspend, so that it fires on resume when its time passed
    // in the sleep; a plain timer (monotonic, late by any sleep) only where
    // none can be had. Disarmed while no marker has a deadline ahead.
    zemlok::sys::Fd deadlineFd_ = zemlok::sys::newBootTimer().valueOr({});
    QSocketNotifier* deadlineNotifier_ = nullptr;
    QTimer* deadlineFallback_ = nullptr;
};
