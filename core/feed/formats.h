// SPDX-License-Identifier: MIT
// The feeds' formats: one line each for a Summary, pure, so that every
// level and every awkward name is checked in a table. Each line ends with
// "\n" and holds no other line break, whatever the names hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "summary.h"

namespace zemlok::feed {

enum class Format { Text, Json, Waybar, I3blocks };

// "text", "json", "waybar", "i3blocks"; nullopt for any other word.
std::optional<Format> formatNamed(std::string_view word);

// For a terminal: "alert: 2 markers in ~/status: a.Red, b.Red".
std::string textLine(const Summary& s);
// For scripts: level, count, the names listed, the directory, and while
// blind the reason, since when (seconds since the epoch) and the level as
// last read.
std::string jsonLine(const Summary& s);
// Waybar's custom module ("return-type": "json"): text and tooltip in Pango
// markup, alt and class the level's token.
std::string waybarLine(const Summary& s);
// i3blocks' persistent mode with "format=json": full_text, short_text and
// the tag's colour.
std::string i3blocksLine(const Summary& s);

std::string formatLine(Format f, const Summary& s);

// A monitoring plugin's answer: its one line and its exit status (0 none or
// green, 1 warning, 2 alert or failure, 3 cannot see).
struct PluginAnswer {
    std::string line;
    int status = 3;
};
PluginAnswer pluginAnswer(const Summary& s);

}  // namespace zemlok::feed
