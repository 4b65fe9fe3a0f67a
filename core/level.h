// SPDX-License-Identifier: MIT
// The four levels a marker can stand for, as the colours that both name them
// and fill the tag, and how they rank. Deliberately free of includes: the
// name rules, the scan, the index, the poll and the fuzzers all share it.
#pragma once

namespace zemlok {

// Colour in 0x00BBGGRR order (red in the low byte); it is both the status and
// the tag's fill colour.
using StatusColor = unsigned int;
static_assert(sizeof(StatusColor) == 4, "a colour is 32 bits: InfoBk uses the top one");

namespace color {
inline constexpr StatusColor Failure = 0xFF00FF;  // magenta, "*.Flr"
inline constexpr StatusColor Alert = 0x0000FF;    // red, "*.Red"
inline constexpr StatusColor Warning = 0x00FFFF;  // yellow, "*.Yel"
inline constexpr StatusColor Green = 0x008000;    // half green, "*.Grn"
inline constexpr StatusColor None = 0xC0C0C0;     // silver, no marker
// The window's own information-background colour: "nothing found yet" inside
// the scan and "do not show" after filtering. Never leaves the poll.
inline constexpr StatusColor InfoBk = 0x80000018;
// Not a colour and never found by a scan: the tag cannot vouch for any level
// (its directory cannot be read, or nothing answers for it). As LastColor it
// is what the poll acted on last, so that the first poll that sees again acts.
inline constexpr StatusColor Unseen = 0x01000000;
}  // namespace color

// The levels, highest first: the order every table by level follows.
inline constexpr StatusColor kLevels[4] = {color::Failure, color::Alert, color::Warning, color::Green};

// 4 for Failure down to 1 for Green; 0 for any value that is no level
// (InfoBk, None).
constexpr int rank(StatusColor c) {
    for (int i = 0; i < 4; ++i)
        if (kLevels[i] == c) return 4 - i;
    return 0;
}

// Whether a level found in one entry beats `current` (InfoBk, nothing found
// yet, is beaten by every level): Failure > Alert > Warning > Green.
constexpr bool outranks(StatusColor level, StatusColor current) { return rank(level) > rank(current); }

}  // namespace zemlok
