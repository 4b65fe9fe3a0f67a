// SPDX-License-Identifier: MIT
#include "formats.h"

namespace zemlok::feed {

// Maps a word to its Format, by exact and case-sensitive match, and a Format to the function that
// writes its line.
std::optional<Format> formatNamed(std::string_view word) {
    if (word == "text") return Format::Text;
    if (word == "json") return Format::Json;
    if (word == "waybar") return Format::Waybar;
    if (word == "i3blocks") return Format::I3blocks;
    return std::nullopt;
}

std::string formatLine(Format f, const Summary& s) {
    switch (f) {
        case Format::Text: return textLine(s);
        case Format::Json: return jsonLine(s);
        case Format::Waybar: return waybarLine(s);
        case Format::I3blocks: return i3blocksLine(s);
    }
    // Reached only by a value that is none of the enumerators, as each case above returns.
    return textLine(s);
}

}  // namespace zemlok::feed
