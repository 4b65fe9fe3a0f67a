// SPDX-License-Identifier: MIT
#include "escape.h"
#include "formats.h"

namespace zemlok::feed {

// Builds the object by hand, with the same keys whether seeing or blind: reason, since and
// last_level are null while seeing.
std::string jsonLine(const Summary& s) {
    const bool seeing = s.sight.seeing();
    std::string out = "{\"level\":" + jsonString(levelToken(s.shown()));
    out += ",\"count\":" + std::to_string(s.markers.count) + ",\"markers\":[";
    // count may exceed the names listed. A name's byte FF becomes \xFF in printable, and
    // jsonString then doubles that backslash.
    for (std::size_t i = 0; i < s.markers.first.size() && i < kNamesListed; ++i)
        out += (i ? "," : "") + jsonString(printable(s.markers.first[i]));
    out += "],\"dir\":" + jsonString(s.dir);
    // While blind, count and markers are those last read, of last_level.
    out += ",\"reason\":" + (seeing ? std::string("null") : jsonString(s.blindLine));
    out += ",\"since\":" + (seeing ? std::string("null") : std::to_string(s.sight.since));
    out += ",\"last_level\":" + (seeing ? std::string("null") : jsonString(levelToken(s.level)));
    return out + "}\n";
}

}  // namespace zemlok::feed
