// SPDX-License-Identifier: MIT
#include "layering.h"

#include <QRect>

using namespace zemlok;

bool staysAboveFullscreen(StatusColor shown, StatusColor threshold) {
    return shown == color::Unseen || rank(shown) >= rank(threshold);
}

// A 1920x1080 monitor at 0,0 shrinks to 1904x1064 at 8,8, and the window has to contain that whole
// rectangle.
bool coversMonitor(const QRect& window, const QRect& monitor) {
    constexpr int kShort = 8;
    return !monitor.isEmpty() && window.contains(monitor.adjusted(kShort, kShort, -kShort, -kShort));
}
