// SPDX-License-Identifier: MIT
// Which monitor a corner tag stands on: a pure rule over the monitors the
// toolkit lists (their names and rectangles in its units) and the user's
// choice. The rectangles may overlap: an X screen split into monitors also
// lists the whole screen as one of its own, which shows nothing that its
// monitors do not.
#pragma once

#include <QRect>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "runmode.h"

struct Monitor {
    QString name;
    QRect rect;
    bool primary = false;
};

// Where the user wants the tag: on the primary monitor (the default), on the
// output of that name (on the primary while it is absent), or on the monitor
// that holds the tag's corner of the whole desktop, where a pointer thrown at
// that corner lands.
struct MonitorChoice {
    enum class Kind { Primary, Named, Desktop };
    Kind kind = Kind::Primary;
    QString name;  // for Named
    bool operator==(const MonitorChoice&) const = default;
};

// "primary", "desktop" or an output's name; nullopt for an empty word.
std::optional<MonitorChoice> monitorChoiceNamed(const std::string& word);

// The index in `monitors` of the monitor the tag of `corner` stands on; -1
// when none is listed. A corner that no monitor shows (that of a whole
// screen wider or taller than the monitors in it) falls to the same corner
// of the monitor nearest to it.
int monitorFor(const std::vector<Monitor>& monitors, const MonitorChoice& choice, zemlok::Corner corner);
