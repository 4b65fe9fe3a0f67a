// SPDX-License-Identifier: MIT
// The kind of a directory entry, as the door (sys.h) reports it and the
// entry rules (entryrules.h) judge it. No includes: the rules stay free of
// the door.
#pragma once

namespace zemlok::sys {

// Found from the listing's d_type, lstat or stat, never by opening the entry.
// Symlink only where links are not followed; Unknown only from a listing
// whose file system does not give d_type; Missing: no such entry (following
// links: a dangling or looping link too).
enum class Kind : unsigned char { Missing, Directory, Regular, Symlink, Other, Unknown };

}  // namespace zemlok::sys
