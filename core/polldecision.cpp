// SPDX-License-Identifier: MIT
#include "polldecision.h"

namespace zemlok {

namespace {

bool filteredOut(StatusColor level, const ShownLevels& shown) {
    switch (level) {
        case color::Green: return !shown.green;
        case color::Warning: return !shown.warning;
        case color::Alert: return !shown.alert;
        case color::Failure: return !shown.failure;
        default: return false;
    }
}

}  // namespace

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

}  // namespace zemlok
