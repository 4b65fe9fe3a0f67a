// SPDX-License-Identifier: MIT
// The tag window's handlers: the show, the poll, the watcher, the dodge, the
// menu commands and the close. What the poll does next is PollMachine's to
// say; here it is gathered and carried out, and no handler waits for events.
#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Unit1.h"
#include "desk/desk.h"
#include "desk/placement.h"
#include "drawing/tagsurface.h"
#include "feeds/indexfeed.h"
#include "feeds/lookoutkeeper.h"
#include "feeds/sightnow.h"
#include "handover.h"
#include "polldecision.h"
#include "words/accessible.h"
#include "words/notifier.h"
#include "words/overdue.h"
#include "words/tooltip.h"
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

// A poll's next step, posted at low priority: whatever came meanwhile (input,
// a close, a screen change) is acted on before it.
const QEvent::Type kPollStep = static_cast<QEvent::Type>(QEvent::registerEventType());

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void TRerEvo::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    firstShow();
}

void TRerEvo::firstShow() {
    if (machine.firstPollDone()) return;
    // The toolkit moves a window off a removed screen on its own terms.
    connect(windowHandle(), &QWindow::screenChanged, this, &TRerEvo::screenChangeLater, Qt::UniqueConnection);
    machine.forget();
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

void TRerEvo::placeTag() { placeTag(monitorNow()); }

// From the server's own list of monitors where it has one: the toolkit's
// may miss a change of a burst for good.
TRerEvo::Stand TRerEvo::chosenMonitor() const {
    const QScreen* primary = QGuiApplication::primaryScreen();
    std::vector<Monitor> monitors = desk_.deviceMonitors();
    const bool device = !monitors.empty();
    if (!device)
        for (const QScreen* s : QGuiApplication::screens())
            monitors.push_back({s->name(), s->geometry(), s == primary});
    const int i = monitorFor(monitors, monitorChoice, cornerOf(A));
    if (i < 0) return {primary->geometry(), {}};
    if (!device) return {monitors[i].rect, {}};
    // In the toolkit's units: its screen of that name, place and size where
    // it has one (its rounding), else the rectangle at the primary screen's
    // scale (the toolkit keeps a screen's top-left in device pixels and
    // scales only its size).
    const QRect& d = monitors[i].rect;
    const auto agrees = [&d](const QScreen* s) {
        const QRect g = s->geometry();
        const qreal ratio = s->devicePixelRatio();
        return g.topLeft() == d.topLeft() && std::abs(qRound(g.width() * ratio) - d.width()) <= 1
               && std::abs(qRound(g.height() * ratio) - d.height()) <= 1;
    };
    for (const QScreen* s : QGuiApplication::screens())
        if (s->name() == monitors[i].name && agrees(s)) return {s->geometry(), d};
    const qreal ratio = primary->devicePixelRatio();
    return {{d.topLeft(), QSize(qRound(d.width() / ratio), qRound(d.height() / ratio))}, d};
}

void TRerEvo::placeTag(const Stand& monitor) {
    if (ZoomDiv == 0) ZoomDiv = 10;
    surface->place(monitor.geometry, ZoomDiv, cornerOf(A), monitor.device);
}

void TRerEvo::followScreen() { screenChanged(monitorNow()); }

void TRerEvo::screenChanged(const Stand& screen) {
    switch (machine.screenChanged(isCornerMode(A))) {
        case PollMachine::Screen::Nothing: return;
        case PollMachine::Screen::Place: placeTag(screen); return;
        case PollMachine::Screen::Refill:
            placeTag(screen);
            if (isVisible() && machine.lastColor() != 0) paintFill(machine.lastColor());
            return;
    }
}

// The watcher's own tick: it comes only where no poll tick came for a
// second.
void TRerEvo::watchForCloseSignal() {
    const StatusColor before = feed->index().level();
    if (lookForClose()) return;
    // Where no event tells of changes, this tick's read of the directory is
    // as good as the poll's: a new level found here is acted on now.
    if (feed->index().level() != before) poll(true);
}

// Pushes a running Tmr01 a second on, so that it comes due only where no
// look was taken for that long: just after the next tick, which looks anyway,
// so it never wakes the tag on its own while the poll ticks.
void TRerEvo::deferWatcher() {
    if (Tmr01->isActive()) Tmr01->start();
}

// The watcher's look: closes when this instance's close signal is there,
// and says whether it did.
bool TRerEvo::lookForClose() {
    deferWatcher();
    const DirIndex& entries = feed->update();
    if (!machine.watched(watcherSaysClose(A, names, entries), entries.generation(), nowMs())) return false;
    // A close signal left over from an earlier session ends every tag started
    // there: said where a user looks when no tag appears (the journal).
    if (isCornerMode(A))
        std::fprintf(stderr, "zemlok: %s is in %s: the tag ends (remove it to start tags there again)\n",
                     names.closeSignal().c_str(), names.workDir.empty() ? "/" : names.workDir.c_str());
    closeTag();
    return true;
}

// Tmr02's tick: one wake-up serves the watcher and the poll, the watcher
// first, and one read of the index serves both. Before the first poll no
// watcher runs, and the tick is the poll.
void TRerEvo::tick() {
    keeper->check();
    switch (machine.tick(look(), feed->settled(), seeingStill(), feed->eventsTell() && keeper->eventsTell())) {
        case PollMachine::Tick::Nothing:
        case PollMachine::Tick::Later: return;
        case PollMachine::Tick::Sleep:
            // Every change comes as an event now (react): an idle tag wakes
            // for nothing else, neither the poll nor the watcher.
            Tmr02->stop();
            Tmr01->stop();
            asleep = true;
            return;
        case PollMachine::Tick::LookAtPath:
            resumeRhythm();
            // Nothing read has changed: the busy cursor is never set (set and
            // restored with nothing in between, it would never be seen). The
            // path is looked at all the same: a mount placed on it, or its
            // directory deleted, is told by no event of the index.
            feed->refresh();
            deferWatcher();
            return;
        case PollMachine::Tick::Watch:
            resumeRhythm();
            if (!lookForClose()) poll(true);
            return;
        case PollMachine::Tick::Poll: poll(); return;
    }
}

// A marker or signal changed: the watcher and the poll run now instead of at
// their next tick (the splash keeps its two seconds). Their one-second rhythm
// goes on from here. Changes end an idle run of ticks as they come:
// inotify's events and a link's answer change the index's generation or
// unsettle the feed; the menu, the zoom and the dodge change the filters or
// the level acted on.
void TRerEvo::react() {
    if (machine.firstPollDone()) tick();
}

// The poll's one-second rhythm and the watcher again after a Sleep: for a
// change told by no event of the directory (a zoom, a filter, a dodge's end
// act at the next tick, as ever). Timers stopped for any other reason (a
// poll under way, a hand-over, the close) are left as they are.
void TRerEvo::resumeRhythm() {
    if (!std::exchange(asleep, false) || machine.handedOver() || machine.closed()) return;
    if (!Tmr02->isActive()) Tmr02->start();
    if (!Tmr01->isActive()) Tmr01->start();
}

PollMachine::Look TRerEvo::look() const { return {feed->index().generation(), shownLevels(), feed->answering()}; }

// Whether the tag could vouch for what it showed and still can: a part that
// failed since (the helper stopped, say) calls for a poll.
bool TRerEvo::seeingStill() const { return sight.seeing() && lookNow().seeing(); }

ShownLevels TRerEvo::shownLevels() const {
    return {Popx01->isChecked(), Popx02->isChecked(), Popx03->isChecked(), Popx04->isChecked()};
}

// A poll begins: the busy cursor, and the splash taken down on the first;
// the scan follows from the event loop, so that both are shown meanwhile.
void TRerEvo::poll(bool watcherRead) {
    const PollMachine::Begin begun = machine.begin(watcherRead);
    if (begun == PollMachine::Begin::Skip) return;
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    Tmr02->stop();
    if (begun == PollMachine::Begin::FirstPoll) firstPollSetUp();
    postPollStep();
}

void TRerEvo::postPollStep() { QCoreApplication::postEvent(this, new QEvent(kPollStep), Qt::LowEventPriority); }

void TRerEvo::customEvent(QEvent* event) {
    if (event->type() != kPollStep) {
        QWidget::customEvent(event);
        return;
    }
    switch (machine.resume()) {
        case PollMachine::Step::Nothing: return;  // closed meanwhile
        case PollMachine::Step::Scan: readAndDecide(); return;
        case PollMachine::Step::Fill:
            paintFill(machine.fillLevel());
            endPoll();
            return;
    }
}

void TRerEvo::firstPollSetUp() {
    Image->hide();
    if (isCornerMode(A)) placeTag();
    Tmr02->setInterval(1000);
    Tmr01->start();
    Panel00->hide();
    // Gone, not only hidden: a screen reader lists hidden children too, and
    // would read the splash's lines beside the tag for as long as it runs.
    delete std::exchange(Panel00, nullptr);
    Image = Title01 = Labl01 = Labl02 = Labl03 = nullptr;
}

void TRerEvo::readAndDecide() {
    // Re-made, mounted over or unmounted: the lookout looks, and the index
    // follows once it answers.
    feed->refresh();
    const DirIndex& entries = machine.scanReads() ? feed->update() : feed->index();
    const StatusColor found = scan(entries);
    const ShownLevels shown = shownLevels();
    sight = lookNow();
    const PollMachine::Scan step =
        machine.scanned({.found = found, .shown = shown, .cornerMode = isCornerMode(A), .seeing = sight.seeing()},
                        {entries.generation(), shown, feed->answering()});
    if (notifier && sight.seeing())
        notifier->seen(found, !filteredOut(found, shown), [&] {
            return withOverdue(overdueLines(entries.overdue(), kNamesListed),
                               markerToolTip(names.workDir, markerNames(entries, found)));
        });
    switch (step.decision.action) {
        case PollAction::SwitchStep:
            tellSight(true);
            if (step.askSwitch) stepHandOver(found, entries);
            hideTag();
            break;
        case PollAction::Wait:
            tellSight(false);
            hideTag();
            break;
        // A hidden tag is still read by a screen reader: its name follows the
        // level it would show.
        case PollAction::Keep: updateToolTip(machine.lastColor()); break;
        case PollAction::Hide:
            updateToolTip(step.decision.lastColor);
            hideTag();
            break;
        case PollAction::Show:
        case PollAction::ShowUnseen:
            // The picture again, painted now rather than at the toolkit's
            // next frame (which would come after the next step); its corner
            // is filled in the next step.
            updateToolTip(step.decision.lastColor);
            show();
            surface->assignPicture(cornerOf(A));
            ZemLks->repaint();
            postPollStep();
            return;
    }
    endPoll();
}

// Fills the corner with `c` at the tag's size now; color::Unseen is the look
// of a tag that cannot see.
void TRerEvo::paintFill(StatusColor c) {
    const QPoint at = fillPoint(ZemLks->width(), ZemLks->height(), A);
    if (c == color::Unseen)
        surface->fillUnseen(at);
    else
        surface->fill(c, at);
}

void TRerEvo::endPoll() {
    const bool again = machine.end();
    if (!machine.handedOver()) Tmr02->start();
    deferWatcher();
    QGuiApplication::restoreOverrideCursor();
    // Something changed while the poll was under way, perhaps after its read.
    if (again) react();
}

// Whether the tag can vouch for what the index says (sightNow).
Sight TRerEvo::lookNow() const { return sightNow(*keeper, lookout_, *feed, sight); }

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
    machine.stepVoid();
    feed->restart();
    react();
}

// The hand-over step runs in the lookout (it opens the companion, which may
// lie on a share that stopped answering, and writes into the directory); its
// answer is acted on from the event loop whenever it comes. None while the
// index shows no companion to start (the step would read the directory for
// nothing).
void TRerEvo::stepHandOver(StatusColor found, const DirIndex& entries) {
    if (!companionDue(found, A, entries)) {
        tellMissingCompanion(found);
        return;
    }
    // Asked before the call: an answer may come inside it.
    machine.stepAsked(nowMs());
    switchCall = lookout_.switchOver(entries.lookoutDir(), names.workDir, found, A, [this](const lookout::Switched& a) {
        switchCall = 0;
        switched = a;
        machine.stepAnswered();
        // Handed on inside an update too: acted on once that has returned.
        QMetaObject::invokeMethod(this, &TRerEvo::takeSwitchAnswer, Qt::QueuedConnection);
    });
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

void TRerEvo::takeSwitchAnswer() {
    if (!switched) return;
    const lookout::Switched step = *std::exchange(switched, std::nullopt);
    if (!step.complaint.empty()) std::fprintf(stderr, "zemlok: %s\n", step.complaint.c_str());
    machine.stepTaken(step.handedOver);
    // The signals the step wrote are no news: taken in now, their events
    // never call for a poll of their own.
    if (step.touchedDirectory) feed->update();
    if (step.handedOver) {
        // Neither a poll nor the watcher acts again: the instance ends.
        Tmr01->stop();
        Tmr02->stop();
        handedOver->start();
    }
}

void TRerEvo::updateToolTip(StatusColor c) {
    // Listing many markers costs: the same index says the same.
    const ToolTipSource source{feed->index().generation(), c, feed->answering(), sight};
    if (source == toolTipSource) return;
    toolTipSource = source;
    const DirReading reading = feed->index().watching() ? DirReading::Notified : DirReading::EverySecond;
    QString lines;
    QString late;
    if (c == color::Unseen) {
        // What was last seen, as it was read then.
        lines = unseenLine(sight, names.workDir) + QStringLiteral("\nAs last read: ")
                + markerToolTip(names.workDir, lastSeenNames);
    } else {
        lastSeenNames = markerNames(feed->index(), c);
        late = overdueLines(feed->index().overdueAsOf(sys::now()), kNamesListed);
        lines = withOverdue(late, markerToolTip(names.workDir, lastSeenNames, reading));
    }
    if (!feed->answering() && c != color::Unseen)
        lines = QStringLiteral("The directory is not answering; as it last read:\n") + lines;
    const QString why = c == color::Unseen ? unseenLine(sight, names.workDir) : late;
    describeTag(ZemLks, accessibleTagName(cornerOf(A), c, lastSeenNames, why), lines);
    const QString text = toolTipHtml(lines);
    if (text == ZemLks->toolTip()) return;
    ZemLks->setToolTip(text);
    // An open tooltip keeps the text it was opened with unless shown again.
    if (QToolTip::isVisible() && ZemLks->underMouse()) QToolTip::showText(QCursor::pos(), text, ZemLks);
}

void TRerEvo::endDodge() {
    switch (machine.dodgeEnded(surface->pointerInDodgeZone(A))) {
        case PollMachine::DodgeEnd::Again: Tmr03->start(); return;
        case PollMachine::DodgeEnd::Show:
            Tmr03->stop();
            show();
            resumeRhythm();
            return;
        case PollMachine::DodgeEnd::Poll:
            Tmr03->stop();
            poll();
            return;
    }
}

bool TRerEvo::eventFilter(QObject* watched, QEvent* event) {
    // Qt rounds a pointer on the outermost device pixels to a point past the
    // window's scaled size, where no child is found: the form gets those moves.
    const bool overTag = watched == ZemLks || (watched == this && (!Panel00 || !Panel00->isVisible()));
    if (overTag && event->type() == QEvent::MouseMove) {
        // In device pixels, which the tag's edges are exact in.
        const QPointF pos = static_cast<QMouseEvent*>(event)->position() * devicePixelRatioF();
        pointerMoved(qRound(pos.x()), qRound(pos.y()));
        return true;  // handled once: it must not reach the form again from ZemLks
    }
    // "written 26 h ago" was true when the tooltip was made, perhaps hours
    // before: made again as it opens.
    if (watched == ZemLks && event->type() == QEvent::ToolTip && !feed->index().overdue().empty()) {
        toolTipSource = {};
        updateToolTip(machine.lastColor());
    }
    return QWidget::eventFilter(watched, event);
}

// (x, y) in device pixels from the window's top-left corner.
void TRerEvo::pointerMoved(int x, int y) {
    if (surface->dodgeAt(x, y, A)) {
        machine.dodgeStarted();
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

void TRerEvo::updateZoomItems() {
    Popx05->setEnabled(ZoomDiv != 5);
    Popx06->setEnabled(ZoomDiv != 20);
}

void TRerEvo::greenFilterToggled() {
    if (!Popx01->isChecked() && machine.lastColor() == color::Green) hideTag();
}

void TRerEvo::warningFilterToggled() {
    if (!Popx02->isChecked() && machine.lastColor() == color::Warning) hideTag();
}

void TRerEvo::zoomOut() {
    machine.forget();
    ZoomDiv = std::max(ZoomDiv - 5, 5);
    placeTag();
    resumeRhythm();
}

void TRerEvo::zoomIn() {
    machine.forget();
    ZoomDiv = std::min(ZoomDiv + 5, 20);
    placeTag();
    resumeRhythm();
}

void TRerEvo::closeFromMenu() { closeTag(); }

// Closes for good, once, whatever is under way: a poll cut short fills
// nothing after this.
void TRerEvo::closeTag(int status) {
    bool pollCutShort = false;
    if (!machine.close(&pollCutShort)) return;
    if (pollCutShort) QGuiApplication::restoreOverrideCursor();
    Tmr01->stop();
    Tmr02->stop();
    Tmr03->stop();
    close();
    emit tagClosed(status);
}
