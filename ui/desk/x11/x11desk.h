// SPDX-License-Identifier: MIT
// The desk on an X server: the corner lock, device geometry and stacking
// by the X protocol, on the connection the toolkit opened.
#pragma once

#include <memory>

#include "desk/desk.h"

namespace x11 {

// The X11 desk; null when the toolkit does not run on xcb.
std::unique_ptr<Desk> connectDesk();

}  // namespace x11
