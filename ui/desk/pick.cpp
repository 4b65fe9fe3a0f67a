// SPDX-License-Identifier: MIT
#include "pick.h"

#include "plaindesk.h"
#include "x11/x11desk.h"

std::unique_ptr<Desk> pickDesk() {
    // A null from connectDesk selects the plain desk instead.
    if (std::unique_ptr<Desk> x11 = x11::connectDesk()) return x11;
    return std::make_unique<PlainDesk>();
}
