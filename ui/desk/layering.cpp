// SPDX-License-Identifier: MIT
#include "layering.h"

using namespace zemlok;

bool staysAboveFullscreen(StatusColor shown, StatusColor threshold) {
    return shown == color::Unseen || rank(shown) >= rank(threshold);
}
