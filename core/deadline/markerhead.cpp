// SPDX-License-Identifier: MIT
#include "markerhead.h"

#include <cerrno>

#include "content.h"

namespace zemlok::deadline {

namespace {

// Looks at the entry by name, compares it with the version already known, and only then opens it,
// looks again through the descriptor and reads the head; each step can end the call. A version is
// made of inode, modification time in nanoseconds and size, so a file put in place with the same
// size and time still differs by its inode.
lookout::Version versionOf(const sys::FileInfo& info) {
    return {info.inode, std::chrono::duration_cast<std::chrono::nanoseconds>(info.modified.time_since_epoch()).count(),
            info.size};
}

}  // namespace

lookout::MarkerHead readMarkerHead(sys::FdRef dir, const std::string& name, const lookout::Version& known) {
    lookout::MarkerHead h;
    h.name = name;
    const sys::Result<sys::FileInfo> entry = sys::infoAt(dir, name);
    if (!entry.ok()) {
        h.error = entry.error();
        return h;
    }
    if (entry->kind != sys::Kind::Regular) {
        h.state = lookout::MarkerHead::NotRegular;
        return h;
    }
    if (versionOf(*entry) == known) {
        h.state = lookout::MarkerHead::Unchanged;
        h.version = known;
        return h;
    }
    const sys::Result<sys::Fd> fd = sys::openToRead(dir, name);
    if (!fd.ok()) {
        h.error = fd.error();
        return h;
    }
    const sys::Result<sys::FileInfo> opened = sys::infoOf(*fd);
    if (!opened.ok()) {
        h.error = opened.error();
        return h;
    }
    if (opened->kind != sys::Kind::Regular) {
        h.state = lookout::MarkerHead::NotRegular;
        return h;
    }
    // Taken from the descriptor, not the first look, so that version and head belong to the same
    // file. An empty marker is still Read, with an empty head.
    h.version = versionOf(*opened);
    if (opened->size > 0) {
        const sys::Result<std::string> head = sys::readHead(*fd, kHeadRead);
        if (!head.ok()) {
            h.error = head.error();
            return h;
        }
        h.head = *head;
    }
    h.state = lookout::MarkerHead::Read;
    return h;
}

}  // namespace zemlok::deadline
