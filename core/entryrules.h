// SPDX-License-Identifier: MIT
// Which entries of the shared directory count, in one place for the scan,
// the index, the close-signal watcher and the hand-over: how an entry is
// judged once its link is followed, and the order of names that differ only
// in case. The kinds come from the lookout or the door; presentIn alone asks
// the door itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ascii.h"
#include "sys.h"

namespace zemlok {

// What an entry comes to once a link, if it is one, is followed: its own
// kind, or for a link `target` (Missing: dangling or looping; nullopt: no
// answer yet). `own` is never Unknown: the caller asks lstat first.
constexpr std::optional<sys::Kind> resolvedKind(sys::Kind own, std::optional<sys::Kind> target) {
    switch (own) {
        case sys::Kind::Directory:
        case sys::Kind::Regular:
        case sys::Kind::Missing: return own;
        case sys::Kind::Symlink: return target;
        default: return sys::Kind::Other;  // FIFO, socket, device: never opened
    }
}

// A marker or a signal counts when its entry is there and is no directory
// nor a link to one: a dangling link counts, and so does a link not answered
// yet.
constexpr bool countsAsPresent(sys::Kind own, std::optional<sys::Kind> target) {
    return own != sys::Kind::Missing && resolvedKind(own, target) != sys::Kind::Directory;
}

// countsAsPresent for the entry `name` of `dir`, its own kind as the listing
// gave it (`listed`; Unknown: asked with lstat) and, for a link, its target's
// asked here: may block as long as the file system the link leads into.
bool presentIn(sys::FdRef dir, const std::string& name, sys::Kind listed = sys::Kind::Unknown);

// A companion is an entry that resolves to a file (a regular one or another
// non-directory); a dangling link, a directory or a link to one is none.
constexpr bool canBeCompanion(sys::Kind own, std::optional<sys::Kind> target) {
    const std::optional<sys::Kind> k = resolvedKind(own, target);
    return k == sys::Kind::Regular || k == sys::Kind::Other;
}

// Adds `candidate` to `found` when it equals `name` ignoring ASCII case:
// the exact-case one in front, the others in the order they come. Fed every
// name of a listing, `found` lists the entries a name stands for.
inline void addIfMatching(std::vector<std::string>& found, std::string_view candidate, std::string_view name) {
    if (!equalIgnoringAsciiCase(candidate, name)) return;
    if (candidate == name)
        found.emplace(found.begin(), candidate);
    else
        found.emplace_back(candidate);
}

}  // namespace zemlok
