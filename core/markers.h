// SPDX-License-Identifier: MIT
// The pure name rule of the markers: which level a marker name stands for
// (how levels rank is in level.h). No system calls: the scan, the directory
// index and the fuzzers all decide names through here.
#pragma once

#include <string_view>

#include "level.h"

namespace zemlok {

// The level that `name` stands for by its extension (the text after its last
// dot, ASCII case-blind): "x.Flr" Failure, "x.RED" Alert, ".Yel" Warning,
// "a.b.grn" Green; color::InfoBk for any other name, "x.Red.txt" included.
StatusColor markerLevel(std::string_view name);

}  // namespace zemlok
