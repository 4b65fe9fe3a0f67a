// SPDX-License-Identifier: MIT
// Geometry in device pixels, as the X server has it: the toolkit's scaled
// coordinates round each edge on its own.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>
#include <vector>
#include <xcb/xcb.h>

#include "desk/monitorpick.h"

class QScreen;

namespace x11 {

// The monitors as RandR 1.5 lists them (on XWayland made to reach the root's
// edges); none without it.
std::vector<Monitor> monitors(xcb_connection_t* c);

// The screen's monitor: of those that start at its top-left, the one of its
// name, else the first; the whole root where the toolkit has one screen and
// the server lists no monitor; empty otherwise.
QRect monitorOf(xcb_connection_t* c, const QScreen& screen);

// The window's size; empty when the server does not answer.
QSize windowSize(xcb_connection_t* c, xcb_window_t w);

// The pointer's position on the root window.
std::optional<QPoint> pointer(xcb_connection_t* c);

// Moves and resizes `w` to `rect`; an empty `rect` is ignored.
void moveResize(xcb_connection_t* c, xcb_window_t w, const QRect& rect);

}  // namespace x11
