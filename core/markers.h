// SPDX-License-Identifier: MIT
// The pure name rules of the shared directory: which level a marker name
// stands for, and how levels rank. No system calls: the scan, the directory
// index and the fuzzers all decide names through here.
#pragma once

#include <string_view>

#include "status.h"

namespace zemlok {

// The level that `name` stands for by its extension (the text after its last
// dot, ASCII case-blind): "x.Flr" Failure, "x.RED" Alert, ".Yel" Warning,
// "a.b.grn" Green; color::InfoBk for any other name, "x.Red.txt" included.
StatusColor markerLevel(std::string_view name);

// Whether a level found in one entry beats `current` (InfoBk, nothing found
// yet, is beaten by every level): Failure > Alert > Warning > Green.
bool outranks(StatusColor level, StatusColor current);

}  // namespace zemlok
