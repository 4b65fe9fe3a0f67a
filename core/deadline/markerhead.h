// SPDX-License-Identifier: MIT
// Reading a marker's head, where calls may block (the lookout's lanes).
#pragma once

#include <string>

#include "../lookout/protocol.h"
#include "../sys.h"

namespace zemlok::deadline {

// The head of the marker `name` of `dir`, unless it is still of the version
// `known`. Only a regular file is opened (no-follow, non-blocking; checked
// again on the descriptor, since the entry can be swapped in between), and
// only the first kHeadRead bytes of one whose size is not zero are read: a
// FIFO, a device or a link is never opened, and a huge marker costs no more
// than a small one.
lookout::MarkerHead readMarkerHead(sys::FdRef dir, const std::string& name, const lookout::Version& known);

}  // namespace zemlok::deadline
