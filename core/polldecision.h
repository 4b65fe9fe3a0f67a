// SPDX-License-Identifier: MIT
// The tag's poll: what one poll does with the level its scan found
// (decidePoll), and the poll's whole course around it (PollMachine). Pure:
// the window gathers the inputs, asks here, and carries the answer out, so
// every case can be checked without a window.
#pragma once

#include <cstdint>
#include <optional>

#include "level.h"

namespace zemlok {

// The levels the tag may show: the menu's four check marks. color::None
// shows whatever they say.
struct ShownLevels {
    bool green = false;
    bool warning = true;
    bool alert = true;
    bool failure = true;
    bool operator==(const ShownLevels&) const = default;
};

// Whether the menu hides the tag at `level`; no marker is never hidden.
bool filteredOut(StatusColor level, const ShownLevels& shown);

struct PollInputs {
    StatusColor found = color::None;  // what this poll's scan found
    StatusColor lastColor = 0;        // the level acted on last; 0: none, act whatever is found
    ShownLevels shown;
    bool cornerMode = true;  // false: switch mode, which never shows a tag
    // False while the tag cannot vouch for `found` (sight.h): no level is
    // shown, whatever the filters say, and nothing is handed over on it.
    bool seeing = true;
};

enum class PollAction {
    // Switch mode: the hand-over step runs; it either ends the instance or
    // leaves it hidden.
    SwitchStep,
    // The level acted on last: nothing is redrawn, and a hidden tag stays
    // hidden. A shown tag's tooltip is brought up to date, since the markers
    // behind the same level may have changed.
    Keep,
    // A level filtered out: the tag hides.
    Hide,
    // The tag shows, its corner filled with the level (lastColor).
    Show,
    // The tag shows that it cannot see, whatever the filters say.
    ShowUnseen,
    // Switch mode, blind: no hand-over on what cannot be seen; the instance
    // stays hidden and waits.
    Wait,
};

struct PollDecision {
    PollAction action;
    StatusColor lastColor;  // the level acted on, from now on
    bool operator==(const PollDecision&) const = default;
};

PollDecision decidePoll(const PollInputs& in);

// The tag's poll as a machine of its own: the window tells it each event,
// with what it gathered from the directory, the menu and the clock, and
// carries out what it answers. Nothing in here waits or draws, so every
// path through the poll runs in a table without a window.
//
// A poll takes turns of the event loop, so that its busy cursor and what
// it drew are seen before it goes on: it begins (the cursor, the first
// poll's set-up), it scans and decides (a level that shows draws the
// picture), and, for a level shown, it fills the corner. Anything may come in
// between: a close ends the poll where it stands and nothing is filled after
// it; a screen change places the tag, and the fill that follows lands at the
// new size; a change of the directory asks for a tick once the poll is done.
class PollMachine {
public:
    // What a tick (the poll timer, or a cue that something changed) runs.
    enum class Tick {
        Nothing,     // closed, or handed over
        Later,       // a poll is under way: a tick follows once it is done
        LookAtPath,  // nothing read has changed: only the path is looked at
        Sleep,       // nothing read has changed, and an event tells of any change: no tick till one comes
        Watch,       // the watcher's look first, then the poll (watched())
        Poll,        // the poll, its own read (the first, before any watcher)
    };
    // What a tick compares with the poll that last kept the tag as it was.
    struct Look {
        std::uint64_t generation = 0;  // the index's
        ShownLevels shown;
        bool answering = true;
        bool operator==(const Look&) const = default;
    };
    // `seeing`: the tag could vouch for the index at the last poll and can
    // now; `settled`: an update would change nothing; `told`: every change
    // the tag could show comes as an event (a local directory that inotify
    // serves, the helper watched by its signal), which ends a Sleep. A dodge
    // and a hand-over step keep the rhythm: their ends are told by no event.
    Tick tick(const Look& now, bool settled, bool seeing, bool told = false);

    // The watcher looked at the index (of `generation`): whether this
    // instance closes. Its own close signal, which a hand-over step under
    // way writes and takes back if its companion fails, is no close until
    // the step answers or two seconds have passed (a step stuck in a share).
    bool watched(bool signalThere, std::uint64_t generation, std::int64_t nowMs);

    enum class Begin {
        Skip,      // closed, under way already (a tick follows it), or in a dodge
        Poll,      // the busy cursor, then the next step from the event loop
        FirstPoll  // the same, after the splash comes down and the tag is placed
    };
    // `watcherRead`: the watcher's look just read the index, and the scan
    // takes that read instead of making its own.
    Begin begin(bool watcherRead);

    // The next step of a poll under way, from the event loop.
    enum class Step { Nothing, Scan, Fill };
    Step resume() const;
    // Whether the scan reads the index anew (else it takes the watcher's read).
    bool scanReads() const { return !watcherRead_; }

    struct Scan {
        PollDecision decision;
        bool askSwitch = false;  // SwitchStep: no step asked, answered or handed over yet
    };
    // The scan found `in.found` (in.lastColor is ignored: the machine keeps
    // it); `look` is what the scan read. Show and ShowUnseen draw the picture
    // and come back for the fill (resume()); every other action ends the poll.
    Scan scanned(PollInputs in, const Look& look);
    // The level the fill of a poll under way paints (color::Unseen: stripes).
    StatusColor fillLevel() const { return fill_; }
    // The poll is done: the window restarts its timer and restores the
    // cursor. Says whether a tick was asked for meanwhile.
    bool end();

    // The hand-over step: asked of the lookout at `nowMs`; its answer came
    // (to be acted on from the event loop); acted on; void (the lookout was
    // restarted before it answered, so it may be asked again).
    void stepAsked(std::int64_t nowMs);
    void stepAnswered();
    void stepTaken(bool handedOver);
    void stepVoid();

    // The pointer reached the dodge square: the tag hides.
    void dodgeStarted();
    enum class DodgeEnd {
        Again,  // the pointer rests where the tag would be: another round
        Show,   // the tag comes back, to be acted on anew by the next poll
        Poll,   // back after the pointer rested: what the directory says now
    };
    DodgeEnd dodgeEnded(bool pointerInDodgeZone);

    enum class Screen {
        Nothing,  // no tag placed yet, or no corner to keep
        Place,    // placed anew; a poll under way fills at the new size
        Refill,   // placed anew, and the level shown filled again
    };
    // Placing draws the bare picture: a poll that has not scanned yet then
    // acts on whatever it finds, as after a zoom, since a scan that kept the
    // level would leave the corner unfilled.
    Screen screenChanged(bool cornerMode);

    // The next poll acts on whatever it finds (the first show, a zoom).
    void forget();
    // Closes, once: false if closed already. `wasPolling` tells whether a
    // poll was cut short (its busy cursor is to be restored).
    bool close(bool* wasPolling);

    StatusColor lastColor() const { return lastColor_; }
    bool firstPollDone() const { return firstPollDone_; }
    bool polling() const { return phase_ != Phase::Idle; }
    bool handedOver() const { return step_ == StepState::HandedOver; }
    bool closed() const { return closed_; }

private:
    enum class Phase { Idle, Scanning, Drawing };
    enum class Dodge { None, Away, Rested };
    enum class StepState { None, Asked, Answered, HandedOver };

    bool idle(const Look& now, bool settled, bool seeing) const;

    StatusColor lastColor_ = 0;
    bool firstPollDone_ = false;
    bool closed_ = false;
    Phase phase_ = Phase::Idle;
    bool watcherRead_ = false;
    bool again_ = false;  // a tick was asked for during the poll
    PollAction action_ = PollAction::Keep;
    StatusColor fill_ = 0;  // the level a drawing poll fills with, whatever resets lastColor_ meanwhile
    Look scannedLook_;
    std::optional<Look> kept_;        // the poll that last kept the tag as it was
    std::uint64_t watchedClear_ = 0;  // the generation the watcher last found no signal in; 0: none
    Dodge dodge_ = Dodge::None;
    StepState step_ = StepState::None;
    std::int64_t stepSince_ = 0;
};

}  // namespace zemlok
