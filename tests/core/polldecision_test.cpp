// SPDX-License-Identifier: MIT
// The poll's decision (hand-over, keep, hide or show, and the level it
// takes as acted on) and the poll's course around it, event by event.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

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

// The machine driven by a script of events, each answer written down in
// turn: a row reads as the story of one case. Events:
//   tick, begin, beginW (with the watcher's read), resume, end
//   scan:L        the scan found L (N none, G, Y, R, F failure)
//   poll:L        begin, resume, scan:L, the fill if it draws, end; written
//                 as Begin:Action, "+ask" when it asks for a hand-over step,
//                 ":again" when a tick was asked for meanwhile
//   watch:sig | watch:clear   the watcher's look, with or without the signal
//   asked answered taken handed void   the hand-over step's course
//   dodge undodge:in undodge:out screen forget close
// and changes of what the window gathers, which answer nothing:
//   gen+ (the index changed), unsettled, blind, switch (switch mode),
//   green (Tag on Green checked), +MS (the clock moves on)
class Script {
public:
    std::string run(const std::string& script) {
        std::istringstream events(script);
        std::string e, trace;
        while (events >> e) {
            const std::string answer = step(e);
            if (answer.empty()) continue;
            trace += (trace.empty() ? "" : " ") + answer;
        }
        return trace;
    }

private:
    static StatusColor level(char c) {
        switch (c) {
            case 'G': return color::Green;
            case 'Y': return color::Warning;
            case 'R': return color::Alert;
            case 'F': return color::Failure;
            default: return color::None;
        }
    }
    static const char* name(StatusColor c) {
        switch (c) {
            case color::Green: return "G";
            case color::Warning: return "Y";
            case color::Alert: return "R";
            case color::Failure: return "F";
            case color::None: return "N";
            case color::Unseen: return "U";
            default: return "?";
        }
    }
    static const char* name(PollAction a) {
        switch (a) {
            case PollAction::SwitchStep: return "SwitchStep";
            case PollAction::Keep: return "Keep";
            case PollAction::Hide: return "Hide";
            case PollAction::Show: return "Show";
            case PollAction::ShowUnseen: return "ShowUnseen";
            case PollAction::Wait: return "Wait";
        }
        return "?";
    }
    static const char* name(PollMachine::Begin b) {
        switch (b) {
            case PollMachine::Begin::Skip: return "Skip";
            case PollMachine::Begin::Poll: return "Poll";
            case PollMachine::Begin::FirstPoll: return "FirstPoll";
        }
        return "?";
    }

    PollMachine::Look look() const { return {generation, shown, true}; }

    std::string scan(char found) {
        const PollMachine::Scan s =
            m.scanned({.found = level(found), .shown = shown, .cornerMode = corner, .seeing = seeing}, look());
        return std::string(name(s.decision.action)) + (s.askSwitch ? "+ask" : "");
    }
    std::string resume() {
        switch (m.resume()) {
            case PollMachine::Step::Nothing: return "Nothing";
            case PollMachine::Step::Scan: return "Scan";
            case PollMachine::Step::Fill: return std::string("Fill:") + name(m.fillLevel());
        }
        return "?";
    }
    std::string end() { return m.end() ? "again" : "done"; }

    std::string step(const std::string& e) {
        using Tick = PollMachine::Tick;
        if (e == "tick") {
            switch (m.tick(look(), settled, seeing, told)) {
                case Tick::Nothing: return "Nothing";
                case Tick::Later: return "Later";
                case Tick::LookAtPath: return "LookAtPath";
                case Tick::Sleep: return "Sleep";
                case Tick::Watch: return "Watch";
                case Tick::Poll: return "Poll";
            }
        }
        if (e == "begin" || e == "beginW") return name(m.begin(e == "beginW"));
        if (e == "resume") return resume();
        if (e == "end") return end();
        if (e.rfind("scan:", 0) == 0) return scan(e[5]);
        if (e.rfind("poll:", 0) == 0) {
            const PollMachine::Begin b = m.begin(false);
            if (b == PollMachine::Begin::Skip) return name(b);
            EXPECT_EQ(resume(), "Scan");
            std::string out = std::string(name(b)) + ":" + scan(e[5]);
            if (m.resume() == PollMachine::Step::Fill) {
                EXPECT_EQ(m.fillLevel(), m.lastColor());
            }
            return out + (m.end() ? ":again" : "");
        }
        if (e == "watch:sig" || e == "watch:clear")
            return m.watched(e == "watch:sig", generation, now) ? "close" : "stay";
        if (e == "asked")
            m.stepAsked(now);
        else if (e == "answered")
            m.stepAnswered();
        else if (e == "taken")
            m.stepTaken(false);
        else if (e == "handed")
            m.stepTaken(true);
        else if (e == "void")
            m.stepVoid();
        else if (e == "dodge")
            m.dodgeStarted();
        else if (e == "undodge:in" || e == "undodge:out") {
            switch (m.dodgeEnded(e == "undodge:in")) {
                case PollMachine::DodgeEnd::Again: return "Again";
                case PollMachine::DodgeEnd::Show: return "Show";
                case PollMachine::DodgeEnd::Poll: return "Poll";
            }
        } else if (e == "screen") {
            switch (m.screenChanged(corner)) {
                case PollMachine::Screen::Nothing: return "Nothing";
                case PollMachine::Screen::Place: return "Place";
                case PollMachine::Screen::Refill: return "Refill";
            }
        } else if (e == "forget")
            m.forget();
        else if (e == "close") {
            bool cut = false;
            if (!m.close(&cut)) return "no";
            return cut ? "cut" : "closed";
        } else if (e == "gen+")
            ++generation;
        else if (e == "unsettled")
            settled = false;
        else if (e == "blind")
            seeing = false;
        else if (e == "told")
            told = true;
        else if (e == "switch")
            corner = false;
        else if (e == "green")
            shown.green = true;
        else if (e[0] == '+')
            now += std::stoll(e.substr(1));
        else
            ADD_FAILURE() << "no such event: " << e;
        return {};
    }

    PollMachine m;
    std::uint64_t generation = 1;
    bool settled = true;
    bool seeing = true;
    bool told = false;
    bool corner = true;
    ShownLevels shown;
    std::int64_t now = 1000;
};

TEST(PollMachine, Cases) {
    const struct {
        const char* name;
        const char* script;
        const char* want;
    } cases[] = {
        // The first poll ends the splash and acts on whatever it finds.
        {"the first tick is the first poll", "tick poll:N", "Poll FirstPoll:Show"},
        {"a later poll is no first one", "poll:N poll:R", "FirstPoll:Show Poll:Show"},
        // Idle ticks: nothing read has changed since a poll kept the tag as
        // it was and the watcher found no signal.
        {"idle once kept and watched", "poll:N poll:N watch:clear tick", "FirstPoll:Show Poll:Keep stay LookAtPath"},
        {"not idle before the watcher looked", "poll:N poll:N tick", "FirstPoll:Show Poll:Keep Watch"},
        {"not idle after a poll that drew", "poll:N watch:clear tick", "FirstPoll:Show stay Watch"},
        {"the index changed", "poll:N poll:N watch:clear gen+ tick", "FirstPoll:Show Poll:Keep stay Watch"},
        {"an update would read", "poll:N poll:N watch:clear unsettled tick", "FirstPoll:Show Poll:Keep stay Watch"},
        {"a filter changed", "poll:N poll:N watch:clear green tick", "FirstPoll:Show Poll:Keep stay Watch"},
        // Where events tell of every change, an idle tag sleeps till one
        // comes; whatever calls for a look ends it as it ends an idle tick.
        {"idle and told by events: sleeps", "told poll:N poll:N watch:clear tick",
         "FirstPoll:Show Poll:Keep stay Sleep"},
        {"told, but the index changed", "told poll:N poll:N watch:clear gen+ tick",
         "FirstPoll:Show Poll:Keep stay Watch"},
        {"told, but blind", "told poll:N blind poll:N poll:N watch:clear tick",
         "FirstPoll:Show Poll:ShowUnseen Poll:Keep stay Watch"},
        {"told, but a dodge under way", "told poll:N poll:N watch:clear dodge tick",
         "FirstPoll:Show Poll:Keep stay LookAtPath"},
        {"told, but a step under way", "told switch poll:R asked answered taken poll:R watch:clear asked tick",
         "FirstPoll:SwitchStep+ask Poll:SwitchStep+ask stay LookAtPath"},
        {"told, a step taken: sleeps", "told switch poll:R asked answered taken poll:R watch:clear tick",
         "FirstPoll:SwitchStep+ask Poll:SwitchStep+ask stay Sleep"},
        {"a zoom: ticks again and acts again", "poll:R poll:R watch:clear forget tick poll:R",
         "FirstPoll:Show Poll:Keep stay Watch Poll:Show"},
        // Blind: the striped look once, and every tick looks again.
        {"blind", "poll:N blind poll:N poll:N watch:clear tick", "FirstPoll:Show Poll:ShowUnseen Poll:Keep stay Watch"},
        {"blind from the first poll", "blind poll:R", "FirstPoll:ShowUnseen"},
        // A poll takes turns of the event loop; what comes in between.
        {"a tick during a poll follows it", "begin resume tick scan:N resume end tick",
         "FirstPoll Scan Later Show Fill:N again Watch"},
        {"a poll begun during a poll follows it", "begin beginW resume scan:N resume end",
         "FirstPoll Skip Scan Show Fill:N again"},
        {"a kept poll draws nothing", "poll:N begin resume scan:N end resume",
         "FirstPoll:Show Poll Scan Keep done Nothing"},
        {"close before the scan", "begin close resume tick begin", "FirstPoll cut Nothing Nothing Skip"},
        {"close before the fill", "begin resume scan:R close resume", "FirstPoll Scan Show cut Nothing"},
        {"close once", "poll:N close close", "FirstPoll:Show closed no"},
        {"a zoom before the fill fills the level found", "poll:N begin resume scan:R forget resume",
         "FirstPoll:Show Poll Scan Show Fill:R"},
        // The screen: only a placed corner tag follows; during a poll the
        // poll's own fill lands at the new size.
        {"screen change on the splash", "screen", "Nothing"},
        {"screen change during and after a poll", "begin screen resume scan:R screen resume end screen",
         "FirstPoll Place Scan Show Place Fill:R done Refill"},
        {"screen change before a poll's scan: the same level filled again",
         "poll:R begin screen resume scan:R resume end", "FirstPoll:Show Poll Place Scan Show Fill:R done"},
        {"screen change in switch mode", "switch poll:N screen", "FirstPoll:SwitchStep+ask Nothing"},
        // The dodge: polls skip it; its end makes the next poll act, or
        // polls at once after a pointer that rested.
        {"polls skip a dodge", "poll:R dodge poll:R undodge:out poll:R", "FirstPoll:Show Skip Show Poll:Show"},
        {"a pointer that rested", "poll:R dodge undodge:in undodge:in undodge:out", "FirstPoll:Show Again Again Poll"},
        {"a dodge ending during a poll", "poll:R dodge undodge:in begin", "FirstPoll:Show Again Skip"},
        {"a dodge begun during a poll: the scan keeps the tag hidden",
         "poll:N begin resume dodge scan:R end undodge:out poll:R",
         "FirstPoll:Show Poll Scan Hide done Show Poll:Show"},
        {"the same, blind", "poll:N blind begin resume dodge scan:R", "FirstPoll:Show Poll Scan Hide"},
        // The hand-over step and its own close signal.
        {"switch, no companion due: idle", "switch poll:R poll:R watch:clear tick",
         "FirstPoll:SwitchStep+ask Poll:SwitchStep+ask stay LookAtPath"},
        {"a step under way is not asked again", "switch poll:R asked poll:R watch:clear tick",
         "FirstPoll:SwitchStep+ask Poll:SwitchStep stay Watch"},
        {"own signal while the step is under way", "switch poll:R asked watch:sig +2000 watch:sig +1 watch:sig",
         "FirstPoll:SwitchStep+ask stay stay close"},
        {"own signal while its answer waits", "switch poll:R asked answered +5000 watch:sig taken watch:sig",
         "FirstPoll:SwitchStep+ask stay close"},
        {"handed over: the instance ends on its own", "switch poll:R asked answered handed watch:sig tick begin",
         "FirstPoll:SwitchStep+ask stay Nothing Skip"},
        {"a restarted lookout: asked again", "switch poll:R asked void poll:R",
         "FirstPoll:SwitchStep+ask Poll:SwitchStep+ask"},
        {"switch mode, blind: no step", "switch blind poll:R", "FirstPoll:Wait"},
        {"the close signal of a corner tag", "poll:N watch:clear watch:sig", "FirstPoll:Show stay close"},
    };
    for (const auto& c : cases) EXPECT_EQ(Script().run(c.script), c.want) << c.name;
}

}  // namespace
}  // namespace zemlok
