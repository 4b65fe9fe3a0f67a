// Status scan: which marker files are present, as one colour value.
#pragma once

#include <cstdint>
#include <string_view>

#include "workdir.h"

namespace zemlok {

// Colour in 0x00BBGGRR order (red in the low byte); it is both the status and
// the tag's fill colour.
using StatusColor = std::uint32_t;

namespace color {
inline constexpr StatusColor Failure = 0xFF00FF;  // magenta, "*.Flr"
inline constexpr StatusColor Alert = 0x0000FF;    // red, "*.Red"
inline constexpr StatusColor Warning = 0x00FFFF;  // yellow, "*.Yel"
inline constexpr StatusColor Green = 0x008000;    // half green, "*.Grn"
inline constexpr StatusColor None = 0xC0C0C0;     // silver, no marker
// The window's own information-background colour: "nothing found yet" inside
// the scan and "do not show" after filtering. Never leaves the poll.
inline constexpr StatusColor InfoBk = 0x80000018;
}  // namespace color

// Whether `dir` holds at least one entry matching `pattern`, which must be
// "*.EXT": a name whose extension (after the last dot) equals EXT ignoring
// ASCII case. Directories (and links to them) do not count; FIFOs, sockets,
// devices and dangling links do, and are never opened. Only that directory
// is read (subdirectories are never entered) and no entry is opened; a
// pattern of another form, or a directory that is lost or cannot be read,
// gives false.
bool FindAny(const WorkDir& dir, std::string_view pattern);

// The highest level present in `dir`, or color::None. Stops at the first
// level found: lower patterns are not searched.
StatusColor scan(const WorkDir& dir);

}  // namespace zemlok
