// SPDX-License-Identifier: MIT
#include "summary.h"

#include <algorithm>

#include "escape.h"

namespace zemlok::feed {

// Holds the wording the feeds share: the token of a level, and the sentence that names the
// markers, with the late ones in front.
std::string_view levelToken(StatusColor shown) {
    switch (shown) {
        case color::Failure: return "failure";
        case color::Alert: return "alert";
        case color::Warning: return "warning";
        case color::Green: return "green";
        case color::Unseen: return "unseen";
        default: return "none";
    }
}

std::string markerSentence(const Summary& s) {
    std::string late;
    // These texts are printable already; a second pass would double their backslashes.
    for (const std::string& o : s.overdue) late += o + "; ";
    const std::size_t n = s.markers.count;
    if (n == 0) return late + "no markers in " + s.dir;
    std::string out =
        late + (n == 1 ? std::string("1 marker") : std::to_string(n) + " markers") + " in " + s.dir + ": ";
    // The smallest of the three, so no index passes the names held. With 7 markers and 5 listed,
    // the sentence ends in "and 2 more".
    const std::size_t listed = std::min({s.markers.first.size(), n, kNamesListed});
    for (std::size_t i = 0; i < listed; ++i) out += (i ? ", " : "") + printable(s.markers.first[i]);
    if (n > listed) out += " and " + std::to_string(n - listed) + " more";
    return out;
}

}  // namespace zemlok::feed
