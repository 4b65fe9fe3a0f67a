// SPDX-License-Identifier: MIT
#include "follower.h"

#include <QTimer>
#include <utility>

#include "deadline/note.h"
#include "feed/escape.h"
#include "feeds/indexfeed.h"
#include "feeds/lookoutkeeper.h"
#include "feeds/sightnow.h"
#include "words/tooltip.h"

namespace {

constexpr int kStartTickMs = 25;
constexpr int kTickMs = 1000;

}  // namespace

Follower::Follower(zemlok::lookout::Lookout& lookout, zemlok::Names names, QObject* parent)
    : QObject(parent),
      lookout_(lookout),
      names_(std::move(names)),
      keeper_(new LookoutKeeper(lookout, this)),
      feed_(new IndexFeed(lookout, this)),
      tick_(new QTimer(this)) {
    // The tag's settle time is the feed's: changes come here 50 ms after
    // the first of them, coalesced.
    connect(feed_, &IndexFeed::changed, this, &Follower::look);
    connect(keeper_, &LookoutKeeper::changed, this, &Follower::look);
    connect(keeper_, &LookoutKeeper::restarted, this, [this] {
        feed_->restart();
        look();
    });
    connect(tick_, &QTimer::timeout, this, [this] {
        keeper_->check();
        look();
    });
}

void Follower::start() {
    started_ = std::chrono::steady_clock::now();
    feed_->hold(names_.workDir);
    tick_->start(kStartTickMs);
}

bool Follower::complete() const {
    if (!feed_->held()) return false;
    if (feed_->settled()) return true;
    // Read whole at every update (a share): complete once a pass has come.
    return !feed_->index().watching() && feed_->unanswered().count() == 0 && feed_->index().generation() != 0;
}

void Follower::look() {
    // Re-made, mounted over or unmounted: the lookout looks, and the index
    // follows once it answers.
    feed_->refresh();
    const zemlok::DirIndex& index = feed_->update();
    if (!closed_ && feed_->held() && index.hasNonDirectory(names_.closeSignal())) {
        closed_ = true;
        emit closeSignal();
    }
    sight_ = sightNow(*keeper_, lookout_, *feed_, sight_);
    // Before the first answer the sight is blind by rule: that is told only
    // once the tag too would stop waiting for it.
    const bool patient = std::chrono::steady_clock::now() - started_ < zemlok::kNotAnsweringAfter;
    if (!told_ && !complete() && (sight_.seeing() || (patient && !feed_->held() && feed_->cannotHold().empty()))) {
        keepRhythm();
        return;
    }
    zemlok::feed::Summary s;
    // While blind, what was last read while it could see, as the tag's
    // tooltip keeps it: a directory lost may have left an empty index.
    if (sight_.seeing() || !told_) {
        s.level = zemlok::scan(index);
        s.markers = zemlok::markerNames(index, s.level);
        for (const zemlok::deadline::Overdue& o : index.overdue())
            s.overdue.push_back(zemlok::feed::printable(o.name) + ": " + zemlok::deadline::sayLateness(o));
    } else {
        s.level = told_->level;
        s.markers = told_->markers;
        s.overdue = told_->overdue;
    }
    s.dir = homeAsTilde(names_.workDir).toStdString();
    s.sight = sight_;
    if (!sight_.seeing()) s.blindLine = unseenLine(sight_, names_.workDir).toStdString();
    if (s != told_) {
        told_ = s;
        emit seen(s);
    }
    keepRhythm();
}

void Follower::keepRhythm() {
    if (!told_) {
        if (tick_->interval() != kStartTickMs) tick_->start(kStartTickMs);
        return;
    }
    // Asleep where every change comes as an event (each calls look()); a
    // tick a second elsewhere, as the tag's poll.
    const bool asleep = feed_->eventsTell() && keeper_->eventsTell() && sight_.seeing();
    if (asleep) {
        tick_->stop();
    } else if (!tick_->isActive() || tick_->interval() != kTickMs) {
        tick_->start(kTickMs);
    }
}
