// SPDX-License-Identifier: MIT
#include "entryrules.h"

namespace zemlok {

// Asks lstat only when the listing gave no kind, and follows the name only when it is a link
// itself.
bool presentIn(sys::FdRef dir, const std::string& name, sys::Kind listed) {
    const sys::Kind own = listed == sys::Kind::Unknown ? sys::kindOf(dir, name, sys::Follow::No) : listed;
    const std::optional<sys::Kind> target =
        own == sys::Kind::Symlink ? std::optional(sys::kindOf(dir, name, sys::Follow::Yes)) : std::nullopt;
    return countsAsPresent(own, target);
}

}  // namespace zemlok
