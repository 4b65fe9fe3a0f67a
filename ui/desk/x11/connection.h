// SPDX-License-Identifier: MIT
// The X connection the toolkit opened, and the few requests every part of
// the X11 desk makes.
#pragma once

#include <cstdint>
#include <xcb/xcb.h>

namespace x11 {

// The X connection of the application; nullptr off xcb.
xcb_connection_t* connection();

// The root window of the connection's first screen: the toolkit's one X screen.
xcb_window_t rootOf(xcb_connection_t* c);

// The atom named `name` (XCB_ATOM_NONE when the server gives none).
xcb_atom_t atom(xcb_connection_t* c, const char* name);

// Adds `mask` to the events this client selects on `root`, keeping those the
// toolkit (and anything else of ours) selected there already.
void selectRootEvents(xcb_connection_t* c, xcb_window_t root, std::uint32_t mask);

// The parent of `w` in the window tree; XCB_WINDOW_NONE for the root and
// for a window that is gone.
xcb_window_t parentOf(xcb_connection_t* c, xcb_window_t w);

}  // namespace x11
