// SPDX-License-Identifier: MIT
#include "levelname.h"

using namespace zemlok;

// Maps a corner and a level to fixed English words, with a fallback phrase for values no case
// names, so neither function returns empty text.
QString tagTitle(Corner corner) {
    const char* where = "no corner";
    switch (corner) {
        case Corner::TopLeft: where = "top left"; break;
        case Corner::TopRight: where = "top right"; break;
        case Corner::BottomLeft: where = "bottom left"; break;
        case Corner::BottomRight: where = "bottom right"; break;
        case Corner::None: break;
    }
    return QStringLiteral("ZemLok, %1").arg(QLatin1String(where));
}

// Each result is a string literal: it lives for the whole run and must not be freed.
const char* levelName(StatusColor level) {
    switch (level) {
        case color::Failure: return "failure";
        case color::Alert: return "alert";
        case color::Warning: return "warning";
        case color::Green: return "green";
        case color::Unseen: return "cannot see";
        default: return "no markers";
    }
}
