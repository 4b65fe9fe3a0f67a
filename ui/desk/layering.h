// SPDX-License-Identifier: MIT
// Which of the tag and a fullscreen window stands above the other: the
// fullscreen choice (--above-fullscreen=LEVEL) as a pure rule.
#pragma once

#include "level.h"

// Whether a tag that shows `shown` stays above a fullscreen window when the
// user named `threshold` (a level). A tag that cannot see stays above: it
// cannot vouch that nothing of `threshold` is there.
bool staysAboveFullscreen(zemlok::StatusColor shown, zemlok::StatusColor threshold);
