// SPDX-License-Identifier: MIT
#include "formats.h"

namespace zemlok::feed {

// While blind, puts the reason first and the markers after it, marked as last read.
std::string textLine(const Summary& s) {
    if (!s.sight.seeing()) return "cannot see: " + s.blindLine + "; as last read, " + markerSentence(s) + "\n";
    return std::string(levelToken(s.level)) + ": " + markerSentence(s) + "\n";
}

}  // namespace zemlok::feed
