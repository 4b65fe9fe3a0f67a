// SPDX-License-Identifier: MIT
#include <algorithm>

#include "escape.h"
#include "formats.h"

namespace zemlok::feed {

namespace {

// As the tag's tooltip lists them: one name a line.
std::string tooltipLines(const Summary& s) {
    // The full count, which may be larger than the number of names held in `first`.
    const std::size_t n = s.markers.count;
    std::string out = n == 0   ? "No markers in " + s.dir
                      : n == 1 ? "1 marker in " + s.dir + ":"
                               : std::to_string(n) + " markers in " + s.dir + ":";
    const std::size_t listed = std::min({s.markers.first.size(), n, kNamesListed});
    // printable writes a line break within a name as \x0A, so each name keeps to one row.
    for (std::size_t i = 0; i < listed; ++i) out += "\n" + printable(s.markers.first[i]);
    if (n > listed) out += "\nand " + std::to_string(n - listed) + " more";
    return out;
}

}  // namespace

std::string waybarLine(const Summary& s) {
    const std::string token(levelToken(s.shown()));
    std::string text = s.sight.seeing() ? token : "cannot see";
    // While blind the count is left out of the text, as it would be an old one; the tooltip still
    // gives it, under "As last read".
    if (s.sight.seeing() && s.markers.count > 0) text += " " + std::to_string(s.markers.count);
    std::string tooltip = tooltipLines(s);
    if (!s.sight.seeing()) tooltip = s.blindLine + "\nAs last read: " + tooltip;
    // The markup is escaped inside the JSON string: "a&b" becomes "a&amp;b", and the tooltip's
    // line breaks become \n, which keeps the output on one line.
    return "{\"text\":" + jsonString(pangoText(text)) + ",\"alt\":" + jsonString(token)
           + ",\"tooltip\":" + jsonString(pangoText(tooltip)) + ",\"class\":" + jsonString(token) + "}\n";
}

}  // namespace zemlok::feed
