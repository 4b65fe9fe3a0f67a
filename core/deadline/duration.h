// SPDX-License-Identifier: MIT
// Durations as a job's author writes them in its marker ("90s", "15m",
// "6h", "2d") and as the tag says them back ("26 h ago").
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zemlok::deadline {

// A whole positive number and one unit (s, m, h or d), nothing else; nullopt
// for anything else, for zero and for more than ten years (a typo, never a
// period: and far from any overflow).
std::optional<std::chrono::seconds> parseDuration(std::string_view text);

// Rounded down to the largest unit that keeps two digits' worth of detail:
// "45 s", "15 min", "26 h", "3 d".
std::string sayDuration(std::chrono::nanoseconds d);

}  // namespace zemlok::deadline
