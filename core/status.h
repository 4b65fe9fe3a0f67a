// SPDX-License-Identifier: MIT
// Status scan: which marker files are present, as one colour value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "level.h"
#include "workdir.h"

namespace zemlok {

// Whether `dir` holds at least one entry matching `pattern`, which must be
// "*.EXT": a name whose extension (after the last dot) equals EXT ignoring
// ASCII case. Directories (and links to them) do not count; FIFOs, sockets,
// devices and dangling links do, and are never opened. Only that directory
// is read (subdirectories are never entered) and no entry is opened; a
// pattern of another form, or a directory that is lost or cannot be read,
// gives false.
bool FindAny(const WorkDir& dir, std::string_view pattern);

class DirIndex;
namespace lookout {
class Lookout;
}

// The highest level present, or color::None: a marker counts when it is no
// directory and no link to one (rules as FindAny's).
// This one reads `dir` whole, once, for all four levels, waiting for its
// links, which `lookout` follows.
StatusColor scan(const WorkDir& dir, lookout::Lookout& lookout);
// This one answers from the index as of its last update (the window's poll).
StatusColor scan(const DirIndex& index);

// The markers of one level that count (rules as the scan's): how many, and
// the first of their names sorted byte by byte (std::string's order, which
// compares unsigned bytes: never the locale's).
struct MarkerNames {
    std::size_t count = 0;
    std::vector<std::string> first;  // min(count, as many as were asked for)
    bool operator==(const MarkerNames&) const = default;
};

// How many names a tag lists of the markers behind its level.
inline constexpr std::size_t kNamesListed = 10;

// The markers of `level`, the first `first` of them named; none for
// color::None or any other value that is no level.
// This one reads `dir` whole, once, waiting for its links.
MarkerNames markerNames(const WorkDir& dir, StatusColor level, lookout::Lookout& lookout,
                        std::size_t first = kNamesListed);
// This one answers from the index as of its last update (the window's poll),
// at a cost of the names asked for, whatever the count.
MarkerNames markerNames(const DirIndex& index, StatusColor level, std::size_t first = kNamesListed);

}  // namespace zemlok
