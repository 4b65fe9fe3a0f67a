// SPDX-License-Identifier: MIT
#include <cstdio>

#include "escape.h"
#include "formats.h"

namespace zemlok::feed {

namespace {

// The tag's fill as "#RRGGBB" (a StatusColor is 0x00BBGGRR).
std::string hexColour(StatusColor c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    return buf;
}

}  // namespace

std::string i3blocksLine(const Summary& s) {
    const bool seeing = s.sight.seeing();
    const std::string token(levelToken(s.shown()));
    const std::string full = seeing ? token + ": " + markerSentence(s) : "cannot see: " + s.blindLine;
    std::string brief = seeing ? token : "cannot see";
    if (seeing && s.markers.count > 0) brief += " " + std::to_string(s.markers.count);
    // A tag that cannot see shows stripes, no colour: the bar's urgent look
    // stands for them.
    std::string out = "{\"full_text\":" + jsonString(full) + ",\"short_text\":" + jsonString(brief);
    out += seeing ? ",\"color\":" + jsonString(hexColour(s.level)) : std::string(",\"urgent\":true");
    return out + "}\n";
}

}  // namespace zemlok::feed
