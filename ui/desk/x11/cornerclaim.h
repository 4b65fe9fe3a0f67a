// SPDX-License-Identifier: MIT
// One tag per corner per display: the X selection named after the corner
// argument ("_ZEMLOK_CORNER_04"), owned by a window of this process that
// carries the directory the tag watches and its pid.
#pragma once

#include <optional>
#include <string>
#include <xcb/xcb.h>

#include "desk/desk.h"

namespace x11 {

class CornerClaim {
public:
    explicit CornerClaim(xcb_connection_t* c) : c(c) {}
    // As Desk::claimCorner; a second claim while one is held takes nothing.
    std::optional<CornerHolder> claim(const std::string& arg, const std::string& dir);
    // As Desk::releaseCorner.
    void release();

private:
    xcb_connection_t* const c;
    xcb_window_t owner = XCB_WINDOW_NONE;  // ours, while we hold a corner
};

}  // namespace x11
