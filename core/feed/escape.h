// SPDX-License-Identifier: MIT
// Marker names are bytes from a directory that any program may write: each
// feed's consumer (a terminal, a JSON parser, Pango markup, a monitoring
// plugin line) must get them as text it shows as text, never as commands.
#pragma once

#include <string>
#include <string_view>

namespace zemlok::feed {

// `bytes` as printable UTF-8: valid UTF-8 stays; a byte that is not, an
// ASCII or C1 control, DEL and a backslash become "\xNN" ("\\" for the
// backslash), so no name can move a cursor, end a line or pass for another.
std::string printable(std::string_view bytes);

// `text` (valid UTF-8) as a JSON string literal, quotes included.
std::string jsonString(std::string_view text);

// `text` with Pango markup's five special characters as entities.
std::string pangoText(std::string_view text);

}  // namespace zemlok::feed
