// SPDX-License-Identifier: MIT
// The tag window's handlers: the show, the poll, the watcher, the dodge, the
// menu commands and the close.
#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <cstring>
#include <utility>

#include "Unit1.h"
#include "accessible.h"
#include "handover.h"
#include "indexfeed.h"
#include "lookout.h"
#include "lookoutkeeper.h"
#include "notifier.h"
#include "placement.h"
#include "polldecision.h"
#include "tagsurface.h"
#include "tooltip.h"
#include "workdirname.h"

using namespace zemlok;

namespace {

// The splash's lines were laid out for a narrow bitmap font; with the desktop's
// font a line would be clipped, so it shrinks until it fits its label. 11
// pixels high at most, 7 at least, in device pixels (the splash keeps its
// design size in them at any scale).
void setFittingText(QLabel* label, const QString& text) {
    const qreal ratio = label->devicePixelRatioF();
    const auto logical = [ratio](int devicePixels) { return std::max(1, qRound(devicePixels / ratio)); };
    QFont font = label->font();
    font.setPixelSize(logical(11));
    while (font.pixelSize() > logical(7) && QFontMetrics(font).horizontalAdvance(text) > label->width())
        font.setPixelSize(font.pixelSize() - 1);
    label->setFont(font);
    label->setText(text);
}

}  // namespace

void TRerEvo::FormCreate() { ZoomDiv = 0; }

void TRerEvo::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    FormShow();
}

void TRerEvo::FormShow() {
    if (firstPollDone) return;
    LastColor = 0;
    shrinkToDesignPixels();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    move(screen.center() - rect().center());
    zemlok::sys::Result<zemlok::Names> derived = firstShowDerivation(A);
    if (!derived.ok()) {
        // Deleted, and $PWD names no path it was started for: there is no
        // directory to wait for.
        std::fprintf(stderr, "zemlok: cannot tell the path of the current directory: %s, and $PWD names none\n",
                     std::strerror(derived.error()));
        closeTag(1);
        return;
    }
    names = std::move(derived).value();
    // The lookout holds it: a share that does not answer keeps the splash,
    // then a tag that says so, while the window goes on.
    feed->hold(names.workDir);
    setFittingText(Title01, QString::fromStdString(names.title()));
    setFittingText(Labl01, QStringLiteral("Status tag for marker files"));
    setFittingText(Labl02, QStringLiteral("Right click for the menu"));
    setFittingText(Labl03, QStringLiteral("Free to use and to share"));
    Tmr02->start();
}

void TRerEvo::PlaceTag() { PlaceTag(QGuiApplication::primaryScreen()->geometry()); }

void TRerEvo::PlaceTag(const QRect& geometry) {
    if (ZoomDiv == 0) ZoomDiv = 10;
    surface->place(geometry, ZoomDiv, cornerOf(A));
    QCoreApplication::processEvents();
}

void TRerEvo::screenChanged(const QRect& screen) {
    // Only a placed tag follows the screen: the splash and a switch-mode
    // instance have no corner to keep.
    if (!firstPollDone || !isCornerMode(A)) return;
    PlaceTag(screen);
    if (inPoll) {
        // The poll under way fills at the size it found; the next one acts again.
        LastColor = 0;
        return;
    }
    if (isVisible() && LastColor != 0) surface->fill(LastColor, fillPoint(ZemLks->width(), ZemLks->height(), A));
}

const QImage& TRerEvo::tagImage() const { return surface->pixels(); }

void TRerEvo::Tmr01Timer() {
    if (!firstPollDone) return;
    const StatusColor before = feed->index().level();
    if (watchForClose()) return;
    // Where no event tells of changes, this tick's read of the directory is
    // as good as the poll's: a new level found here is acted on now.
    if (feed->index().level() != before && !inPoll) Tmr02Timer(true);
}

// Pushes a running Tmr01 a second on, so that it comes due only where no
// look was taken for that long: just after the next tick, which looks anyway,
// so it never wakes the tag on its own while the poll ticks.
void TRerEvo::deferWatcher() {
    if (Tmr01->isActive()) Tmr01->start();
}

// The watcher's look: asks for the close when this instance's close signal
// is there, and says whether it did.
bool TRerEvo::watchForClose() {
    deferWatcher();
    const DirIndex& entries = feed->update();
    const bool signalThere = watcherSaysClose(A, names, entries);
    watchedClear = signalThere ? 0 : entries.generation();
    // A step under way writes this instance's own signal too, and takes it
    // back if its companion fails to start: not a close until it answers. A
    // step stuck in a share stops no close for longer than two seconds, nor
    // does one whose answer waits to be acted on. One that handed over has
    // written it for good: this instance ends on its own.
    const bool ownSignalInFlight =
        (switchCall != 0 && !switchSince.hasExpired(2000)) || switched || handedOver->isActive();
    if (ownSignalInFlight || !signalThere) return false;
    // A close signal left over from an earlier session ends every tag started
    // there: said where a user looks when no tag appears (the journal).
    if (isCornerMode(A))
        std::fprintf(stderr, "zemlok: %s is in %s: the tag ends (remove it to start tags there again)\n",
                     names.closeSignal().c_str(), names.workDir.empty() ? "/" : names.workDir.c_str());
    requestClose();
    return true;
}

// Tmr02's tick: one wake-up serves the watcher and the poll, the watcher
// first, and one read of the index serves both. Before the first poll no
// watcher runs, and the tick is the poll.
void TRerEvo::tick() {
    keeper->check();
    if (idleTick()) {
        // The path is looked at all the same: a mount placed on it, or its
        // directory deleted, is told by no event of the index.
        feed->refresh();
        deferWatcher();
        return;
    }
    if (Tmr01->isActive() && watchForClose()) return;
    Tmr02Timer(Tmr01->isActive());
}

// Nothing the watcher or the poll reads has changed since the watcher found
// no close signal and a poll kept the tag as it was: this tick would keep it
// again, so it reads nothing and the busy cursor is never set (set and
// restored with no event in between, it was never seen). Changes end it as
// they come: inotify's events and a link's answer change the index's
// generation or unsettle the feed; the menu, the zoom, the dodge and the
// screen change the filters or LastColor.
bool TRerEvo::idleTick() const {
    const std::uint64_t generation = feed->index().generation();
    // Blind, every tick looks again: what it waits for is told by no event;
    // and a part that failed since (the helper stopped, say) calls for a poll.
    return keptLook && sight.seeing() && lookNow().seeing() && watchedClear == generation && feed->settled()
           && *keptLook == KeptLook{generation, LastColor, shownLevels(), feed->answering()};
}

ShownLevels TRerEvo::shownLevels() const {
    return {Popx01->isChecked(), Popx02->isChecked(), Popx03->isChecked(), Popx04->isChecked()};
}

void TRerEvo::Tmr02Timer(bool watcherRead) {
    if (Tmr03->isActive()) return;  // Tmr02 ticks on; the poll after the dodge acts
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    Tmr02->stop();
    inPoll = true;
    // Events are pumped in two places, so that what was just drawn is painted
    // before the poll goes on: the first poll's PlaceTag, and showLevel
    // between the picture and its fill. Handlers run in there: a close asked
    // for (the watcher, the menu) waits in closePending until this poll has
    // returned, and the poll stops where it is; a screen change resets
    // LastColor; the pointer may start a dodge.
    const auto closeLater = qScopeGuard([this] {
        inPoll = false;
        if (!closePending) return;
        QGuiApplication::restoreOverrideCursor();
        closeTag(closeStatus);
    });
    if (!firstPollDone) firstPollSetUp();
    if (closePending) return;

    // Re-made, mounted over or unmounted: the lookout looks, and the index
    // follows once it answers.
    feed->refresh();
    const DirIndex& entries = watcherRead ? feed->index() : feed->update();
    const std::uint64_t generation = entries.generation();
    const StatusColor found = scan(entries);
    const ShownLevels shown = shownLevels();
    sight = lookNow();
    const PollDecision decision = decidePoll({.found = found,
                                              .lastColor = LastColor,
                                              .shown = shown,
                                              .cornerMode = isCornerMode(A),
                                              .seeing = sight.seeing()});
    LastColor = decision.lastColor;
    if (notifier && sight.seeing())
        notifier->seen(found, [&] { return markerToolTip(names.workDir, markerNames(entries, found)); });
    bool kept = false;  // the next poll, on the same inputs, would do nothing
    switch (decision.action) {
        case PollAction::SwitchStep:
            tellSight(true);
            stepHandOver(found, entries);
            hideTag();
            kept = !stepTakenOrUnderWay();
            break;
        case PollAction::Wait:
            tellSight(false);
            hideTag();
            break;
        case PollAction::Keep:
            if (isVisible()) updateToolTip(LastColor);
            kept = true;
            break;
        case PollAction::Hide: hideTag(); break;
        case PollAction::Show:
            showLevel(found);
            if (closePending) return;
            break;
        case PollAction::ShowUnseen:
            showUnseen();
            if (closePending) return;
            break;
    }
    keptLook.reset();
    if (kept) keptLook = KeptLook{generation, LastColor, shown, feed->answering()};
    endPoll();
}

void TRerEvo::firstPollSetUp() {
    Image->hide();
    if (isCornerMode(A)) PlaceTag();
    Tmr02->setInterval(1000);
    Tmr01->start();
    Panel00->hide();
    firstPollDone = true;
}

// The tag shows level `c`: the picture again, painted, then its corner
// filled; a close asked for in between leaves the fill out.
void TRerEvo::showLevel(StatusColor c) {
    updateToolTip(c);
    const QPoint at = fillPoint(ZemLks->width(), ZemLks->height(), A);
    show();
    surface->assignPicture(cornerOf(A));
    QCoreApplication::processEvents();
    if (!closePending) surface->fill(c, at);
}

// Whether the tag can vouch for what the index says, from every source
// that can fail: the helper, its threads, the directory's hold, its answers
// and its listing.
Sight TRerEvo::lookNow() const {
    const Lookout::Helper& helper = keeper->helper();
    SightInputs in;
    in.lookoutGone = helper.state == Lookout::Helper::Gone;
    in.lookoutStopped = helper.state == Lookout::Helper::Stopped;
    in.lookoutWhy = helper.why;
    in.trouble = Lookout::get().trouble();
    in.cannotHold = feed->cannotHold();
    in.lost = feed->lost();
    in.lostSince = feed->lostSince();
    // Not held yet: nothing is known, however short the wait has been.
    in.unanswered =
        feed->held() ? feed->unanswered() : std::max<std::chrono::milliseconds>(feed->unanswered(), kNotAnsweringAfter);
    in.readError = feed->held() ? feed->index().readError() : 0;
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return judgeSight(in, now.count(), sight);
}

// The tag cannot see: it shows so, whatever the filters say, with the
// reason first in its tooltip.
void TRerEvo::showUnseen() {
    updateToolTip(color::Unseen);
    const QPoint at = fillPoint(ZemLks->width(), ZemLks->height(), A);
    show();
    surface->assignPicture(cornerOf(A));
    QCoreApplication::processEvents();
    if (!closePending) surface->fillUnseen(at);
}

// Switch mode says once that it cannot see and hands nothing over, and
// once that it sees again.
void TRerEvo::tellSight(bool seeing) {
    if (seeing == !toldBlind) return;
    toldBlind = !seeing;
    if (seeing) {
        std::fprintf(stderr, "zemlok: %s can be seen again\n", names.workDir.c_str());
        return;
    }
    std::fprintf(stderr, "zemlok: %s; no hand-over until it can be seen\n",
                 qUtf8Printable(unseenLine(sight, names.workDir)));
}

// Every call under way went with the old helper: a hand-over step that
// did not answer may be asked again.
void TRerEvo::lookoutRestarted() {
    switchCall = 0;
    feed->restart();
    react();
}

// The hand-over step runs in the lookout (it opens the companion, which may
// lie on a share that stopped answering, and writes into the directory); its
// answer is acted on from the event loop whenever it comes. One step at a
// time, none once one handed over, and none while the index shows no
// companion to start (the step would read the directory for nothing).
void TRerEvo::stepHandOver(StatusColor found, const DirIndex& entries) {
    if (stepTakenOrUnderWay()) return;
    if (!companionDue(found, A, entries)) {
        tellMissingCompanion(found);
        return;
    }
    switchCall = Lookout::get().switchOver(entries.lookoutDir(), names.workDir, found, A, [this](const Answer& a) {
        switchCall = 0;
        switched = a;
        // Handed on inside an update too: acted on once that has returned.
        QMetaObject::invokeMethod(this, &TRerEvo::takeSwitchAnswer, Qt::QueuedConnection);
    });
    switchSince.start();
}

// Started from a menu or by a typo, a switch instance without its companion
// would wait unseen: it says once, per companion, what it waits for.
void TRerEvo::tellMissingCompanion(StatusColor found) {
    const std::optional<std::string> exe = companionFor(found, A);
    if (!exe || !missingTold.insert(*exe).second) return;
    const char* level = found == color::Failure   ? "failure"
                        : found == color::Alert   ? "alert"
                        : found == color::Warning ? "warning"
                        : found == color::Green   ? "green"
                                                  : "none";
    std::fprintf(stderr,
                 "zemlok: switch mode: no companion program %s in %s for the level %s; waiting for it "
                 "(a corner tag is \"zemlok 01\" to \"zemlok 04\", see zemlok --help)\n",
                 exe->c_str(), names.workDir.empty() ? "/" : names.workDir.c_str(), level);
}

// A step asked of the lookout, its answer waiting to be acted on, or a
// hand-over that ends this instance.
bool TRerEvo::stepTakenOrUnderWay() const { return switchCall != 0 || switched || handedOver->isActive(); }

void TRerEvo::takeSwitchAnswer() {
    if (!switched) return;
    const Answer step = *std::exchange(switched, std::nullopt);
    if (!step.complaint.empty()) std::fprintf(stderr, "zemlok: %s\n", step.complaint.c_str());
    // The signals the step wrote are no news: taken in now, their events
    // never call for a poll of their own.
    if (step.touchedDirectory && !inPoll) feed->update();
    if (step.handedOver) {
        // Neither a poll nor the watcher acts again: the instance ends.
        Tmr01->stop();
        Tmr02->stop();
        handedOver->start();
    }
}

// A marker or signal changed: the watcher and the poll run now instead of at
// their next tick. Their one-second rhythm goes on from here.
void TRerEvo::react() {
    if (!Tmr01->isActive()) return;  // before the first poll, or closing
    if (inPoll) {
        // This poll has scanned already; look again once it is done.
        QTimer::singleShot(50, this, &TRerEvo::react);
        return;
    }
    tick();
}

void TRerEvo::endPoll() {
    Tmr02->start();
    deferWatcher();
    QGuiApplication::restoreOverrideCursor();
}

void TRerEvo::updateToolTip(StatusColor c) {
    // Listing many markers costs: the same index says the same.
    const ToolTipSource source{feed->index().generation(), c, feed->answering(), sight};
    if (source == toolTipSource) return;
    toolTipSource = source;
    const DirReading reading = feed->index().watching() ? DirReading::Notified : DirReading::EverySecond;
    QString lines;
    if (c == color::Unseen) {
        // What was last seen, as it was read then.
        lines = unseenLine(sight, names.workDir) + QStringLiteral("\nAs last read: ")
                + markerToolTip(names.workDir, lastSeenNames);
    } else {
        lastSeenNames = markerNames(feed->index(), c);
        lines = markerToolTip(names.workDir, lastSeenNames, reading);
    }
    if (!feed->answering() && c != color::Unseen)
        lines = QStringLiteral("The directory is not answering; as it last read:\n") + lines;
    const QString reason = c == color::Unseen ? unseenLine(sight, names.workDir) : QString();
    describeTag(ZemLks, accessibleTagName(cornerOf(A), c, lastSeenNames, reason), lines);
    const QString text = toolTipHtml(lines);
    if (text == ZemLks->toolTip()) return;
    ZemLks->setToolTip(text);
    // An open tooltip keeps the text it was opened with unless shown again.
    if (QToolTip::isVisible() && ZemLks->underMouse()) QToolTip::showText(QCursor::pos(), text, ZemLks);
}

void TRerEvo::Tmr03Timer() {
    // Shown under a pointer that rests in the corner, the tag would catch its
    // clicks and step aside again only once it moves: wait another round.
    if (surface->pointerInDodgeZone(A)) {
        pointerRested = true;
        Tmr03->start();
        return;
    }
    Tmr03->stop();
    LastColor = 0;
    if (std::exchange(pointerRested, false) && !inPoll) {
        // Away for longer than a dodge: show what the directory says now (or
        // stay hidden for a filtered level), not the picture of back then.
        Tmr02Timer();
        return;
    }
    show();
}

bool TRerEvo::eventFilter(QObject* watched, QEvent* event) {
    // Qt rounds a pointer on the outermost device pixels to a point past the
    // window's scaled size, where no child is found: the form gets those moves.
    const bool overTag = watched == ZemLks || (watched == this && Panel00 && !Panel00->isVisible());
    if (overTag && event->type() == QEvent::MouseMove) {
        // In device pixels, which the tag's edges are exact in.
        const QPointF pos = static_cast<QMouseEvent*>(event)->position() * devicePixelRatioF();
        ZemLksMouseMove(qRound(pos.x()), qRound(pos.y()));
        return true;  // handled once: it must not reach the form again from ZemLks
    }
    return QWidget::eventFilter(watched, event);
}

void TRerEvo::ZemLksMouseMove(int x, int y) {
    if (surface->dodgeAt(x, y, A)) {
        hideTag();
        Tmr03->start();
    }
}

void TRerEvo::hideTag() {
    // What belongs to the tag goes with it: a menu left open would act on a
    // tag the user cannot see.
    Popx->hide();
    QToolTip::hideText();
    hide();
}

void TRerEvo::PopxPopup() {
    Popx05->setEnabled(ZoomDiv != 5);
    Popx06->setEnabled(ZoomDiv != 20);
}

void TRerEvo::Popx01Click() {
    if (!Popx01->isChecked() && LastColor == color::Green) hideTag();
}

void TRerEvo::Popx02Click() {
    if (!Popx02->isChecked() && LastColor == color::Warning) hideTag();
}

void TRerEvo::Popx05Click() {
    LastColor = 0;
    ZoomDiv = std::max(ZoomDiv - 5, 5);
    PlaceTag();
}

void TRerEvo::Popx06Click() {
    LastColor = 0;
    ZoomDiv = std::min(ZoomDiv + 5, 20);
    PlaceTag();
}

void TRerEvo::Popx07Click() { requestClose(); }

void TRerEvo::requestClose(int status) {
    if (inPoll) {
        closePending = true;
        closeStatus = status;
    } else {
        closeTag(status);
    }
}

void TRerEvo::closeTag(int status) {
    Tmr01->stop();
    Tmr02->stop();
    Tmr03->stop();
    close();
    emit tagClosed(status);
}
