// SPDX-License-Identifier: MIT
// Which of the tag and a fullscreen window stands above the other: the
// fullscreen choice (--above-fullscreen=LEVEL) as pure rules.
#pragma once

#include "level.h"

class QRect;

// Whether a tag that shows `shown` stays above a fullscreen window when the
// user named `threshold` (a level). A tag that cannot see stays above: it
// cannot vouch that nothing of `threshold` is there.
bool staysAboveFullscreen(zemlok::StatusColor shown, zemlok::StatusColor threshold);

// Whether a window at `window` covers the monitor `monitor` (both in device
// pixels on the root), as a fullscreen one does: only then is its claim to
// be fullscreen believed, for any client may set that state on a small
// window of its own. Up to 8 pixels short at an edge still count (rounded
// outputs; XWayland's monitors reach a pixel past their root); an unknown
// monitor (empty) is covered by nothing.
bool coversMonitor(const QRect& window, const QRect& monitor);
