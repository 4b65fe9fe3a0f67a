// SPDX-License-Identifier: MIT
// What a tag would show of its directory, as one value that every feed
// (--check, --follow) formats: gathered by the same index, sight and names
// as the tag's poll, so a panel, a terminal and a monitoring system never
// disagree with the tag about the same directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sight.h"
#include "status.h"

namespace zemlok::feed {

struct Summary {
    StatusColor level = color::None;  // the highest level read (while blind: as last read)
    MarkerNames markers;              // of `level`, the first kNamesListed named
    // The markers late or missed, as the tag's tooltip says each: "backup.Grn:
    // missed — written 26 h ago, expected every 24 h" (names made printable).
    std::vector<std::string> overdue;
    std::string dir;  // as a person reads it: "~/status"
    Sight sight;
    // The tag's own first tooltip line for `sight` ("Cannot read ~/status:
    // permission denied (since 14:02)"); empty while it sees.
    std::string blindLine;
    bool operator==(const Summary&) const = default;

    // The level the tag would fill its corner with: color::Unseen while blind.
    StatusColor shown() const { return sight.seeing() ? level : color::Unseen; }
};

// A stable token for a shown level, for classes, JSON and scripts:
// "failure", "alert", "warning", "green", "none", "unseen".
std::string_view levelToken(StatusColor shown);

// "2 markers in ~/status: a.Red, b.Red" (names made printable, at most
// kNamesListed of them, then "and N more"), or "no markers in ~/status";
// after the markers late or missed, when any ("x.Grn: missed — ...; 1 marker
// in ...").
std::string markerSentence(const Summary& s);

}  // namespace zemlok::feed
