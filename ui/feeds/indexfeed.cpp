// SPDX-License-Identifier: MIT
#include "indexfeed.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "sight.h"

namespace {

constexpr int kSettleMs = 50;
constexpr int kHealMs = 100;
constexpr auto kAnswerWithin = std::chrono::seconds(1);

}  // namespace

IndexFeed::IndexFeed(zemlok::lookout::Lookout& lookout, QObject* parent)
    : QObject(parent), lookout_(lookout), settle_(new QTimer(this)) {
    settle_->setSingleShot(true);
    settle_->setInterval(kSettleMs);
    connect(settle_, &QTimer::timeout, this, &IndexFeed::changed);
    pace_ = new QTimer(this);
    pace_->setSingleShot(true);
    pace_->setInterval(kSettleMs);
    connect(pace_, &QTimer::timeout, this, &IndexFeed::pacedDrain);
    stall_ = new QTimer(this);
    stall_->setSingleShot(true);
    connect(stall_, &QTimer::timeout, this, &IndexFeed::changed);
    namesPace_ = new QTimer(this);
    namesPace_->setSingleShot(true);
    namesPace_->setInterval(kSettleMs);
    connect(namesPace_, &QTimer::timeout, this, &IndexFeed::pacedDrainNames);
    heal_ = new QTimer(this);
    heal_->setInterval(kHealMs);
    connect(heal_, &QTimer::timeout, this, &IndexFeed::refresh);
    reset(zemlok::sys::Fd(), zemlok::sys::Fd(), zemlok::sys::Fd());
    if (deadlineFd_.ok()) {
        deadlineNotifier_ = new QSocketNotifier(deadlineFd_.get(), QSocketNotifier::Read, this);
        connect(deadlineNotifier_, &QSocketNotifier::activated, this, [this] {
            zemlok::sys::clearBootTimer(deadlineFd_);
            emit changed();
        });
    } else {
        // A timeout a moment before the deadline (the timer counts on
        // another clock, in whole milliseconds) would find the index
        // settled: the tick would do nothing and arm nothing, and the
        // deadline would pass unseen until the next change. So it is told
        // only once the deadline has come, and armed again otherwise.
        deadlineFallback_ = new QTimer(this);
        deadlineFallback_->setSingleShot(true);
        deadlineFallback_->setTimerType(Qt::PreciseTimer);
        connect(deadlineFallback_, &QTimer::timeout, this, [this] {
            if (index_->deadlineCame())
                emit changed();
            else
                followDeadline();
        });
    }
    // The event loop watches the mount table, so that an idle tag asks
    // nothing of it. Its poll takes the kernel's flag (each change is flagged
    // once), so the change is kept here until a look at the path covers it;
    // the look is asked for at once.
    if (mounts_.ok()) {
        mountNotifier_ = new QSocketNotifier(mounts_.fd().get(), QSocketNotifier::Exception, this);
        connect(mountNotifier_, &QSocketNotifier::activated, this, [this] {
            mountsChanged_ = true;
            refresh();
        });
    }
}

IndexFeed::~IndexFeed() {
    if (call_) lookout_.cancel(call_);
    if (workDir_) lookout_.dropWorkDir(workDir_);
    // The notifiers must let go of their descriptors before the index and
    // mounts_ close them, and the index of its directory before that is
    // closed (with dir_).
    delete notifier_;
    delete ownNotifier_;
    delete mountNotifier_;
    delete namesNotifier_;
    delete deadlineNotifier_;
    index_.reset();
}

void IndexFeed::hold(std::string path) {
    if (workDir_) return;
    path_ = std::move(path);
    leaf_ = path_.substr(path_.find_last_of('/') + 1);
    workDir_ = lookout_.newWorkDir();
    ask();
}

void IndexFeed::restart() {
    if (!workDir_) return;
    // The old helper's calls and handles are gone with it: nothing to cancel.
    call_ = 0;
    answer_.reset();
    held_ = false;
    reset(zemlok::sys::Fd(), zemlok::sys::Fd(), zemlok::sys::Fd());
    workDir_ = lookout_.newWorkDir();
    ask();
}

void IndexFeed::refresh() {
    if (!workDir_ || call_ || answer_) return;
    // A directory that inotify serves is local: whether it still lives is
    // asked of it here, the directory above tells of its name, and the mount
    // table of mounts. Only then has the lookout a reason to look, so an
    // idle tag sends it nothing.
    if (held_ && index_->watching() && namesNotifier_ && !mountsChanged_ && !pathChanged_) {
        const zemlok::sys::Result<zemlok::sys::DirState> state = zemlok::sys::stateOf(dir_);
        if (state.ok() && !state->deleted) return;
    }
    ask();
}

void IndexFeed::ask() {
    mountsChanged_ = false;
    pathChanged_ = false;
    asked_ = std::chrono::steady_clock::now();
    call_ = lookout_.followWorkDir(workDir_, path_, [this](const zemlok::lookout::Held& a) {
        call_ = 0;
        answer_ = a;
        // Answers are handed on inside an update too: the index is replaced
        // only from the event loop, never under a caller that reads it.
        QMetaObject::invokeMethod(this, &IndexFeed::takeAnswer, Qt::QueuedConnection);
    });
}

void IndexFeed::takeAnswer() {
    if (!answer_) return;
    const zemlok::lookout::Held a = *std::exchange(answer_, std::nullopt);
    const bool first = !std::exchange(held_, true);
    // Late enough that the tag shows that the directory does not answer.
    const bool late = std::chrono::steady_clock::now() - asked_ >= zemlok::kNotAnsweringAfter;
    lost_ = a.lost;
    lostSince_ = a.lostSince;
    if (a.dir) cannotHold_.clear();
    if (!a.dir && !a.complaint.empty()) {
        // Asked again at each refresh, until it can be held.
        cannotHold_ = a.complaint;
        held_ = false;
    }
    followHeal();
    if (a.changed) {
        const auto take = [](const std::shared_ptr<zemlok::sys::Fd>& fd) {
            return fd ? zemlok::sys::Fd(fd->release()) : zemlok::sys::Fd();
        };
        reset(take(a.dir), take(a.notify), take(a.names));
        // The first directory is news to no one: the polls read it as they come.
        if (!first) announce();
    } else if (late && !first) {
        // (A helper without a thread for the call, say.) The answer ends
        // that now, not at the next tick.
        announce();
    }
    // Told while the lookout was looking, perhaps after its look: an idle
    // tag has nothing else that would ask again.
    if (mountsChanged_ || pathChanged_) refresh();
}

void IndexFeed::announce() {
    if (!settle_->isActive()) settle_->start();
}

std::chrono::milliseconds IndexFeed::unanswered() const {
    const auto ours = call_ != 0 ? std::chrono::steady_clock::now() - asked_ : std::chrono::steady_clock::duration(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(ours, index_->unanswered()));
}

bool IndexFeed::answering() const {
    const bool late = call_ != 0 && std::chrono::steady_clock::now() - asked_ >= kAnswerWithin;
    return !late && index_->answering();
}

void IndexFeed::reset(zemlok::sys::Fd dir, zemlok::sys::Fd notify, zemlok::sys::Fd names) {
    delete notifier_;
    notifier_ = nullptr;
    delete ownNotifier_;
    ownNotifier_ = nullptr;
    delete namesNotifier_;
    namesNotifier_ = nullptr;
    names_ = std::move(names);
    if (names_.ok()) {
        namesNotifier_ = new QSocketNotifier(names_.get(), QSocketNotifier::Read, this);
        connect(namesNotifier_, &QSocketNotifier::activated, this, &IndexFeed::drainNames);
    }
    index_ = std::make_unique<zemlok::DirIndex>(lookout_, dir.get(), std::move(notify), zemlok::DirIndex::Options());
    index_->onLinkNews([this] { announce(); });
    // The old index is gone: what it read may go too.
    dir_ = std::move(dir);
    if (index_->watching()) {
        notifier_ = new QSocketNotifier(index_->notifyFd(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &IndexFeed::drain);
    }
    if (index_->ownAttributesFd() >= 0) {
        ownNotifier_ = new QSocketNotifier(index_->ownAttributesFd(), QSocketNotifier::Read, this);
        connect(ownNotifier_, &QSocketNotifier::activated, this, &IndexFeed::drain);
    }
}

const zemlok::DirIndex& IndexFeed::update() {
    index_->update();
    followWatch();
    followHeal();
    followStall();
    followDeadline();
    return *index_;
}

void IndexFeed::followDeadline() {
    const std::optional<std::chrono::nanoseconds> next = index_->nextDeadline();
    if (deadlineFd_.ok()) {
        // Should it fail, the timer stays as it was: a poll the sooner, or
        // the one before the deadline's, arms it again.
        (void)zemlok::sys::armBootTimer(deadlineFd_, next);
        return;
    }
    if (!next) return deadlineFallback_->stop();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - zemlok::sys::now().boot);
    deadlineFallback_->start(static_cast<int>(std::clamp<long long>(left.count(), 0, 24LL * 3600 * 1000)));
}

void IndexFeed::followStall() {
    // A read that does not answer makes the tag blind at kNotAnsweringAfter:
    // a poll is cued then, not at the next tick after.
    const std::chrono::milliseconds waited = unanswered();
    if (waited.count() == 0 || stall_->isActive()) return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(zemlok::kNotAnsweringAfter) - waited;
    stall_->start(std::max<int>(0, static_cast<int>(left.count())));
}

void IndexFeed::followHeal() {
    // A directory that cannot be read is often one that could not be
    // watched either: its return is told by nothing but a look.
    const bool waiting = lost_ != 0 || !cannotHold_.empty() || index_->readError() != 0;
    if (waiting != heal_->isActive()) waiting ? heal_->start() : heal_->stop();
}

void IndexFeed::drain() {
    setNotifiersEnabled(false);
    if (index_->drain()) announce();
    followWatch();
    if (notifier_) pace_->start();
}

void IndexFeed::pacedDrain() {
    if (!notifier_) return;  // no watch any more: the ticks read
    const auto pending = [](int fd) { return fd >= 0 && zemlok::sys::waitReady(fd, -1, 0).valueOr(true); };
    if (!pending(index_->notifyFd()) && !pending(index_->ownAttributesFd())) {
        setNotifiersEnabled(true);
        return;
    }
    // Whatever changed in the pause has waited the settle time already.
    if (index_->drain()) {
        settle_->stop();
        emit changed();
    }
    followWatch();
    if (notifier_) pace_->start();
}

void IndexFeed::setNotifiersEnabled(bool on) {
    for (QSocketNotifier* n : {notifier_, ownNotifier_})
        if (n) n->setEnabled(on);
}

void IndexFeed::drainNames() {
    // Only the path's own name counts, and the directory above itself moved
    // or gone; every other name coming or going there costs this read alone.
    bool news = false;
    const zemlok::sys::Status read = zemlok::sys::readEvents(
        names_, [&](int, std::uint32_t, std::string_view name) { news = news || name.empty() || name == leaf_; });
    if (!read.ok()) {
        // Nothing tells of the path any more: the ticks look at it instead.
        namesNotifier_->setEnabled(false);
        namesNotifier_->deleteLater();
        namesNotifier_ = nullptr;
        news = true;
    } else {
        namesNotifier_->setEnabled(false);
        namesPace_->start();
    }
    if (!news) return;
    pathChanged_ = true;
    refresh();
}

void IndexFeed::pacedDrainNames() {
    if (!namesNotifier_) return;
    if (zemlok::sys::waitReady(names_, -1, 0).valueOr(true))
        drainNames();
    else
        namesNotifier_->setEnabled(true);
}

void IndexFeed::followWatch() {
    // The index gave up its watch (and closed the descriptor): from now on
    // every update reads the directory, and there is nothing to wait on.
    if (!index_->watching()) {
        for (QSocketNotifier** n : {&notifier_, &ownNotifier_}) {
            if (!*n) continue;
            (*n)->setEnabled(false);
            (*n)->deleteLater();
            *n = nullptr;
        }
    }
}
