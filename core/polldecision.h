// SPDX-License-Identifier: MIT
// What one poll does with the level its scan found. Pure: the window gathers
// the inputs, asks here, and carries the answer out, so every case of the
// decision can be checked without a window.
#pragma once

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

}  // namespace zemlok
