// SPDX-License-Identifier: MIT
// What the lookout's clients and its server say to each other. Each request
// and each answer is one type, the set of them one variant: a new operation
// is one type here and one case in the server's exhaustive visit (helper/
// worker.cpp); the codec below needs nothing more, since every type lists
// its own fields.
//
// Frames, for the socket to the helper process: a 32-bit length, then the
// variant's index and the fields in host order (both ends are the same
// program on the same machine). A descriptor field is a flag byte; the
// descriptor itself travels beside the bytes (SCM_RIGHTS), in field order,
// and arrives no later than the frame's last byte.
//
// Ids name a call, a directory or a working directory to the server: those
// of the socket's one client count from 1, those of clients in the server's
// own process from the top half of their range, on one counter per process,
// so that no two clients of a server ever give the same id.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "../sys.h"

namespace zemlok::lookout {

using CallId = std::uint64_t;  // 0: no call (an unasked answer)
using DirId = std::uint32_t;

// A descriptor carried by a message. Shared, since messages are copied on
// their way: closed with the last copy, or taken over with release().
using SharedFd = std::shared_ptr<sys::Fd>;

// Both ways of listing a message's fields, for the codec.
#define ZEMLOK_FIELDS(...)                          \
    auto fields() { return std::tie(__VA_ARGS__); } \
    auto fields() const { return std::tie(__VA_ARGS__); }

// The version of a file: any write or rename changes one of these, a
// change of mode or owner none. All zero: no version known.
struct Version {
    std::uint64_t inode = 0;
    std::int64_t modifiedNs = 0;  // mtime since 1970, as the writer's clock set it
    std::int64_t size = 0;
    bool operator==(const Version&) const = default;
};

// ---------------------------------------------------------------- requests

// Takes `fd`, a directory, as `dir` for the calls made in it.
struct OpenDir {
    DirId dir = 0;
    SharedFd fd;
    ZEMLOK_FIELDS(dir, fd)
};
// Drops `dir` with every call queued in it.
struct CloseDir {
    DirId dir = 0;
    ZEMLOK_FIELDS(dir)
};
// What the link `name` of `dir` leads to: LinkKind, again unasked while it stands.
struct Classify {
    CallId id = 0;
    DirId dir = 0;
    std::string name;
    ZEMLOK_FIELDS(id, dir, name)
};
// A call about the directory `dir` as a whole.
struct CallInDir {
    CallId id = 0;
    DirId dir = 0;
    ZEMLOK_FIELDS(id, dir)
};
// One read of the whole directory: Listing.
struct Pass : CallInDir {};
// One hand-over step for `level` and the instance's argument `arg` in
// `dir`, known as `path`: Switched.
struct Switch {
    CallId id = 0;
    DirId dir = 0;
    std::string path;
    std::uint32_t level = 0;
    std::string arg;
    ZEMLOK_FIELDS(id, dir, path, level, arg)
};
// Which standing links of `dir` are being asked again for a change on
// their way: Synced; after it, the answers to come are all that is owed.
struct Sync : CallInDir {};
// The working directory kept by the server as `workDir`: the first call
// holds the process's current directory, known as `path`; each later one
// follows it. Held.
struct FollowWorkDir {
    CallId id = 0;
    std::uint32_t workDir = 0;
    std::string path;
    ZEMLOK_FIELDS(id, workDir, path)
};
// The heads of the markers `names` of `dir`, each with the version of it
// already known, whose head is then not read again: MarkerHeads.
struct ReadMarkers {
    CallId id = 0;
    DirId dir = 0;
    std::vector<std::pair<std::string, Version>> names;
    ZEMLOK_FIELDS(id, dir, names)
};
// The call `id` is no longer wanted: no answer follows.
struct Cancel {
    CallId id = 0;
    ZEMLOK_FIELDS(id)
};
struct DropWorkDir {
    std::uint32_t workDir = 0;
    ZEMLOK_FIELDS(workDir)
};

using Request =
    std::variant<OpenDir, CloseDir, Classify, Pass, Switch, Sync, FollowWorkDir, Cancel, DropWorkDir, ReadMarkers>;

// ---------------------------------------------------------------- answers

struct LinkKind {
    CallId id = 0;
    sys::Kind kind = sys::Kind::Missing;
    bool standing = false;  // stands until an answer of the same id says otherwise
    ZEMLOK_FIELDS(id, kind, standing)
};
// The candidate entries with their types, and why the directory could not
// be listed (an errno; 0 when it was read). An unlisted one still gives the
// entries a lookup by name finds.
struct Listing {
    CallId id = 0;
    int error = 0;
    std::vector<std::pair<std::string, sys::Kind>> entries;
    ZEMLOK_FIELDS(id, error, entries)
};
struct Switched {
    CallId id = 0;
    bool handedOver = false;
    bool touchedDirectory = false;  // it wrote or removed signals there
    std::string complaint;
    ZEMLOK_FIELDS(id, handedOver, touchedDirectory, complaint)
};
// The links of the directory asked again whose answers have not come yet.
struct Synced {
    CallId id = 0;
    std::vector<CallId> calls;
    ZEMLOK_FIELDS(id, calls)
};
// Whether another directory is held now (always so in the first answer;
// `complaint` says why none could be held then), with it the directory
// (null: none) and an inotify descriptor that watches it (null where
// inotify cannot serve it), and one that watches the names in the
// directory above it on the path (null where there is none: then only a
// look tells whether the path still leads to it); why none is held now
// (`lost`) and since when (seconds since the epoch).
struct Held {
    CallId id = 0;
    bool changed = false;
    std::uint8_t lost = 0;
    std::int64_t lostSince = 0;
    std::string complaint;
    SharedFd dir;
    SharedFd notify;
    SharedFd names;
    ZEMLOK_FIELDS(id, changed, lost, lostSince, complaint, dir, notify, names)
};
// Unasked: calls wait though their file systems may answer, since no
// worker thread could be started (`complaint` says why); empty: that is over.
struct Trouble {
    std::string complaint;
    ZEMLOK_FIELDS(complaint)
};

// One marker's head as ReadMarkers found it.
struct MarkerHead {
    enum State : std::uint8_t {
        Read,        // `head`: its first bytes (none when it is empty), of `version`
        Unchanged,   // still of the version known
        NotRegular,  // a link, FIFO, directory...: never opened
        Failed,      // `error`: it could not be looked at or read
    };
    std::string name;
    State state = Failed;
    int error = 0;
    Version version;
    std::string head;
    bool operator==(const MarkerHead&) const = default;
    ZEMLOK_FIELDS(name, state, error, version, head)
};
struct MarkerHeads {
    CallId id = 0;
    std::vector<MarkerHead> heads;
    ZEMLOK_FIELDS(id, heads)
};

using Answer = std::variant<LinkKind, Listing, Switched, Synced, Held, Trouble, MarkerHeads>;

#undef ZEMLOK_FIELDS

// The call an answer belongs to (0 for Trouble).
CallId callOf(const Answer& a);

// ---------------------------------------------------------------- frames

// A frame's bytes (its length first) and the descriptors that go with them,
// borrowed from the message, in order.
struct Frame {
    std::string bytes;
    std::vector<int> fds;
};
Frame encode(const Request& r);
Frame encode(const Answer& a);

// One frame's body (without its length); its descriptors are taken off the
// front of `fds`. nullopt for a truncated body, one with bytes left over, an
// unknown operation or a descriptor that did not come.
std::optional<Request> decodeRequest(std::string_view body, std::deque<sys::Fd>& fds);
std::optional<Answer> decodeAnswer(std::string_view body, std::deque<sys::Fd>& fds);

// Hands each complete frame's body at the front of `buf` to `visit`, and
// takes them off; an incomplete one stays for more bytes.
template <class Visit>
void takeFrames(std::string& buf, Visit&& visit) {
    std::size_t at = 0;
    while (buf.size() - at >= 4) {
        std::uint32_t n = 0;
        buf.copy(reinterpret_cast<char*>(&n), 4, at);
        if (buf.size() - at - 4 < n) break;
        visit(std::string_view(buf.data() + at + 4, n));
        at += 4 + n;
    }
    buf.erase(0, at);
}

}  // namespace zemlok::lookout
