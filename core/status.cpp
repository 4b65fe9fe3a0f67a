// SPDX-License-Identifier: MIT
#include "status.h"

#include <string_view>

#include "ascii.h"
#include "dirindex.h"
#include "entryrules.h"
#include "sys.h"

namespace zemlok {

bool FindAny(const WorkDir& dir, std::string_view pattern) {
    // The size test comes first, so both index reads stay in range. "*.txt" leaves "txt" as the
    // extension; a bare "*." leaves an empty one, which a name ending in a dot matches.
    if (pattern.size() < 2 || pattern[0] != '*' || pattern[1] != '.') return false;
    const std::string_view ext = pattern.substr(2);
    bool found = false;
    // A directory that cannot be read has none.
    (void)sys::forEachEntry(dir.dir(), [&](std::string_view name, sys::Kind listed) {
        const auto dot = name.rfind('.');
        // The visitor cannot stop the listing, so once one entry counts, the names that follow
        // return here without another look by presentIn.
        if (found || dot == std::string_view::npos || !equalIgnoringAsciiCase(name.substr(dot + 1), ext)) return;
        found = presentIn(dir.dir(), std::string(name), listed);
    });
    return found;
}

StatusColor scan(const WorkDir& dir, lookout::Lookout& lookout) {
    // The index is a temporary: it lives until the level has been taken from it.
    return DirIndex(lookout, dir.dir().fd(), DirIndex::onePass()).level();
}

StatusColor scan(const DirIndex& index) { return index.level(); }

MarkerNames markerNames(const WorkDir& dir, StatusColor level, lookout::Lookout& lookout, std::size_t first) {
    return DirIndex(lookout, dir.dir().fd(), DirIndex::onePass()).markerNames(level, first);
}

MarkerNames markerNames(const DirIndex& index, StatusColor level, std::size_t first) {
    return index.markerNames(level, first);
}

}  // namespace zemlok
