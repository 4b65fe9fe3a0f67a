// SPDX-License-Identifier: MIT
#include "polldecision.h"

#include <utility>

namespace zemlok {

bool filteredOut(StatusColor level, const ShownLevels& shown) {
    switch (level) {
        case color::Green: return !shown.green;
        case color::Warning: return !shown.warning;
        case color::Alert: return !shown.alert;
        case color::Failure: return !shown.failure;
        default: return false;
    }
}

PollDecision decidePoll(const PollInputs& in) {
    if (!in.seeing) {
        if (!in.cornerMode) return {PollAction::Wait, in.lastColor};
        return {in.lastColor == color::Unseen ? PollAction::Keep : PollAction::ShowUnseen, color::Unseen};
    }
    if (!in.cornerMode) return {PollAction::SwitchStep, in.lastColor};
    if (in.found == in.lastColor) return {PollAction::Keep, in.lastColor};
    // The level counts as acted on even when it is filtered out: a hidden tag
    // stays hidden, poll after poll, until the level changes.
    return {filteredOut(in.found, in.shown) ? PollAction::Hide : PollAction::Show, in.found};
}

bool PollMachine::idle(const Look& now, bool settled, bool seeing) const {
    // Blind, every tick looks again: what it waits for is told by no event.
    return kept_ && seeing && settled && watchedClear_ == now.generation && *kept_ == now;
}

PollMachine::Tick PollMachine::tick(const Look& now, bool settled, bool seeing, bool told) {
    if (closed_ || step_ == StepState::HandedOver) return Tick::Nothing;
    if (phase_ != Phase::Idle) {
        again_ = true;
        return Tick::Later;
    }
    if (idle(now, settled, seeing))
        return told && dodge_ == Dodge::None && step_ == StepState::None ? Tick::Sleep : Tick::LookAtPath;
    return firstPollDone_ ? Tick::Watch : Tick::Poll;
}

bool PollMachine::watched(bool signalThere, std::uint64_t generation, std::int64_t nowMs) {
    watchedClear_ = signalThere ? 0 : generation;
    // One that handed over has written the signal for good: the instance
    // ends on its own, half a second after its companion started.
    const bool ownSignalInFlight = (step_ == StepState::Asked && nowMs - stepSince_ <= 2000)
                                   || step_ == StepState::Answered || step_ == StepState::HandedOver;
    return signalThere && !ownSignalInFlight && !closed_;
}

PollMachine::Begin PollMachine::begin(bool watcherRead) {
    if (closed_ || step_ == StepState::HandedOver) return Begin::Skip;
    if (phase_ != Phase::Idle) {
        again_ = true;
        return Begin::Skip;
    }
    // The timer ticks on through a dodge; the poll after it acts.
    if (dodge_ != Dodge::None) return Begin::Skip;
    phase_ = Phase::Scanning;
    watcherRead_ = watcherRead;
    const bool first = !firstPollDone_;
    firstPollDone_ = true;
    return first ? Begin::FirstPoll : Begin::Poll;
}

PollMachine::Step PollMachine::resume() const {
    switch (phase_) {
        case Phase::Scanning: return Step::Scan;
        case Phase::Drawing: return Step::Fill;
        case Phase::Idle: break;
    }
    return Step::Nothing;
}

PollMachine::Scan PollMachine::scanned(PollInputs in, const Look& look) {
    in.lastColor = lastColor_;
    PollDecision decision = decidePoll(in);
    const bool shows = decision.action == PollAction::Show || decision.action == PollAction::ShowUnseen;
    // The pointer came onto the tag after this poll began: the tag stays out
    // of its way, and the dodge's end acts anew (it forgets the level).
    if (shows && dodge_ != Dodge::None) decision.action = PollAction::Hide;
    lastColor_ = decision.lastColor;
    action_ = decision.action;
    scannedLook_ = look;
    fill_ = decision.lastColor;
    if (action_ == PollAction::Show || action_ == PollAction::ShowUnseen) phase_ = Phase::Drawing;
    return {decision, action_ == PollAction::SwitchStep && step_ == StepState::None};
}

bool PollMachine::end() {
    // The next poll on the same inputs would do nothing: the same level, or
    // a switch instance that has nothing under way (its step would find
    // what this one found).
    const bool kept = action_ == PollAction::Keep || (action_ == PollAction::SwitchStep && step_ == StepState::None);
    kept_.reset();
    if (kept) kept_ = scannedLook_;
    phase_ = Phase::Idle;
    return std::exchange(again_, false);
}

void PollMachine::stepAsked(std::int64_t nowMs) {
    step_ = StepState::Asked;
    stepSince_ = nowMs;
}

void PollMachine::stepAnswered() {
    if (step_ != StepState::HandedOver) step_ = StepState::Answered;
}

void PollMachine::stepTaken(bool handedOver) { step_ = handedOver ? StepState::HandedOver : StepState::None; }

void PollMachine::stepVoid() {
    if (step_ == StepState::Asked) step_ = StepState::None;
}

void PollMachine::dodgeStarted() {
    if (dodge_ == Dodge::None) dodge_ = Dodge::Away;
}

PollMachine::DodgeEnd PollMachine::dodgeEnded(bool pointerInDodgeZone) {
    // Shown under a pointer that rests in the corner, the tag would catch its
    // clicks and step aside again only once it moves.
    if (pointerInDodgeZone) {
        dodge_ = Dodge::Rested;
        return DodgeEnd::Again;
    }
    const bool rested = dodge_ == Dodge::Rested;
    dodge_ = Dodge::None;
    forget();
    // Away for longer than a dodge: what the directory says now (or hidden
    // for a filtered level), not the picture of back then.
    return rested && phase_ == Phase::Idle && !closed_ ? DodgeEnd::Poll : DodgeEnd::Show;
}

PollMachine::Screen PollMachine::screenChanged(bool cornerMode) {
    // Only a placed tag follows the screen: the splash and a switch-mode
    // instance have no corner to keep.
    if (!firstPollDone_ || !cornerMode || closed_) return Screen::Nothing;
    if (phase_ == Phase::Idle) return Screen::Refill;
    if (phase_ == Phase::Scanning) forget();
    return Screen::Place;
}

void PollMachine::forget() {
    lastColor_ = 0;
    kept_.reset();
}

bool PollMachine::close(bool* wasPolling) {
    if (closed_) return false;
    closed_ = true;
    *wasPolling = phase_ != Phase::Idle;
    phase_ = Phase::Idle;
    return true;
}

}  // namespace zemlok
