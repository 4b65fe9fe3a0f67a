// SPDX-License-Identifier: MIT
// The fullscreen choice (--above-fullscreen=LEVEL): a fullscreen window over
// the tag covers it while the level shown is below LEVEL; at LEVEL and above,
// and once no fullscreen window stands over it, the tag is above everything
// as without the choice. Told by the window manager's own lists (the
// stacking client list and each client's state), so it wakes only when they
// change. Off X11 it does nothing.
#pragma once

#include "level.h"

class QRect;
class QWidget;
class TagSurface;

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

// Starts the choice for `window`, whose level `surface` shows; both must
// outlive the application's event loop. Needs keepAboveManagedWindows.
void letFullscreenCover(QWidget* window, TagSurface& surface, zemlok::StatusColor threshold);
