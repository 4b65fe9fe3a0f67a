// SPDX-License-Identifier: MIT
// The one place that chooses the window system's backend.
#pragma once

#include <memory>

#include "desk.h"

// The desk for the platform the toolkit runs on: X11 on xcb, the plain one
// elsewhere. Needs the application object; the desk must not outlive it.
std::unique_ptr<Desk> pickDesk();
