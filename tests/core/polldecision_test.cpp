// SPDX-License-Identifier: MIT
// The poll's decision: hand-over, keep, hide or show, and the level it
// takes as acted on.
#include <gtest/gtest.h>

#include "polldecision.h"

namespace zemlok {
namespace {

constexpr ShownLevels kDefault{};  // Green off, the others on
constexpr ShownLevels kNone{false, false, false, false};
constexpr ShownLevels kAll{true, true, true, true};

struct Case {
    const char* name;
    PollInputs in;
    PollDecision want;
};

TEST(DecidePoll, Cases) {
    const Case cases[] = {
        // Switch mode never shows or hides a tag, and keeps no level of its own.
        {"switch mode, first poll", {color::Alert, 0, kDefault, false}, {PollAction::SwitchStep, 0}},
        {"switch mode, level changed",
         {color::Green, color::None, kNone, false},
         {PollAction::SwitchStep, color::None}},
        // The first poll (and any after a reset to 0) acts on whatever it finds.
        {"first poll, no marker", {color::None, 0, kDefault, true}, {PollAction::Show, color::None}},
        {"first poll, filtered level", {color::Green, 0, kDefault, true}, {PollAction::Hide, color::Green}},
        {"no marker shows with every level off",
         {color::None, color::Alert, kNone, true},
         {PollAction::Show, color::None}},
        // The same level again: nothing redrawn, whether it shows or was hidden.
        {"same level, shown", {color::Failure, color::Failure, kDefault, true}, {PollAction::Keep, color::Failure}},
        {"same level, filtered", {color::Green, color::Green, kDefault, true}, {PollAction::Keep, color::Green}},
        {"same level, filter changed since",
         {color::Alert, color::Alert, kNone, true},
         {PollAction::Keep, color::Alert}},
        // Each check mark filters its own level and no other.
        {"green shown once checked", {color::Green, color::None, kAll, true}, {PollAction::Show, color::Green}},
        {"warning off",
         {color::Warning, color::None, {true, false, true, true}, true},
         {PollAction::Hide, color::Warning}},
        {"alert off", {color::Alert, color::None, {true, true, false, true}, true}, {PollAction::Hide, color::Alert}},
        {"failure off",
         {color::Failure, color::None, {true, true, true, false}, true},
         {PollAction::Hide, color::Failure}},
        {"others off, failure shown",
         {color::Failure, color::Alert, {false, false, false, true}, true},
         {PollAction::Show, color::Failure}},
        {"warning shown by default",
         {color::Warning, color::Failure, kDefault, true},
         {PollAction::Show, color::Warning}},
        // Blind: the not-seen look whatever the level and the filters, drawn
        // once; nothing handed over; the first poll that sees again acts.
        {"blind, level shown before",
         {color::Alert, color::Alert, kDefault, true, false},
         {PollAction::ShowUnseen, color::Unseen}},
        {"blind, every level filtered",
         {color::Green, color::Green, kNone, true, false},
         {PollAction::ShowUnseen, color::Unseen}},
        {"blind again", {color::None, color::Unseen, kDefault, true, false}, {PollAction::Keep, color::Unseen}},
        {"sees again, same level as before blind",
         {color::Alert, color::Unseen, kDefault, true},
         {PollAction::Show, color::Alert}},
        {"sees again, filtered level", {color::Green, color::Unseen, kDefault, true}, {PollAction::Hide, color::Green}},
        {"switch mode, blind", {color::Alert, 0, kDefault, false, false}, {PollAction::Wait, 0}},
    };
    for (const Case& c : cases) {
        const PollDecision got = decidePoll(c.in);
        EXPECT_EQ(static_cast<int>(got.action), static_cast<int>(c.want.action)) << c.name;
        EXPECT_EQ(got.lastColor, c.want.lastColor) << c.name;
    }
}

}  // namespace
}  // namespace zemlok
