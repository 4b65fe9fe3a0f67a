// The one narrow door to POSIX for the core: directory descriptors, lookups
// and classification of entries, the safe write and remove of signal files,
// the detached start of a companion, and the current directory. The other
// core files hold the rules; this file holds every system call.
//
// Nothing here follows a symlink when writing or removing, opens anything but
// a directory or a regular file, or blocks on a FIFO. Names are bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemlok::sys {

// An open directory (read-only, close-on-exec), owned. "" names "/".
// Invalid (ok() false) when the directory cannot be opened.
class Dir {
public:
    explicit Dir(const std::string& path);
    ~Dir();
    Dir(Dir&& other) noexcept;
    Dir& operator=(Dir&&) = delete;
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_;
};

// The kind of an entry, found with d_type or fstatat, never by opening it.
enum class Kind { Missing, Directory, Regular, Other };

// The kind of `name` in `dir`: of the entry itself, or of what it points to
// when followLinks is set (a dangling link then gives Missing).
Kind kindOf(const Dir& dir, const std::string& name, bool followLinks);

// Every entry of `dir` whose name equals `name` under ASCII case folding, the
// exact-case entry (if any) first, the others in directory order.
std::vector<std::string> namesIgnoringCase(const Dir& dir, std::string_view name);

// Whether `dir` holds an entry whose name passes `nameTest` and that is not a
// directory. A symlink counts by its target (a link to a directory does not
// count, a dangling one does); FIFOs, sockets and devices count and are never
// opened; entries with d_type unknown are classified with fstatat. Only the
// directory itself is read. An unreadable or vanished directory gives false.
bool anyNonDirectory(const std::string& dir,
                     const std::function<bool(std::string_view)>& nameTest);

// Creates `name` empty in `dir`, only if no entry of that name exists
// (O_CREAT|O_EXCL, no-follow, non-blocking, close-on-exec).
bool createEmpty(const Dir& dir, const std::string& name);

// Truncates the existing entry `name` to zero bytes, only when it is a regular
// file with one link (checked before opening and again with fstat on the
// opened descriptor). A symlink, FIFO, socket, device, directory or
// hard-linked file is left as it is and gives false.
bool truncateExisting(const Dir& dir, const std::string& name);

// Removes the entry `name` that is not a directory: a regular file with one
// link is emptied through its own descriptor and then unlinked; any other
// entry (symlink, FIFO, socket, device, hard-linked file) is unlinked as
// itself, never opened. False, leaving the entry, when a step fails or the
// entry is a directory or missing.
bool removeEntry(const Dir& dir, const std::string& name);

// Starts argv[0] (a path, resolved against the caller's current directory
// when relative) with exactly `argv`, without a shell, in the directory
// `cwd`, in a session of its own, stdin from /dev/null, no descriptor of ours
// inherited besides 0 to 2, and no zombie left behind (double fork; the
// intermediate child is reaped here). Returns 0 once the program has been
// executed, otherwise the errno of the failed step (detected through a
// close-on-exec pipe, not guessed).
int startDetached(const Dir& cwd, const std::vector<std::string>& argv);

// The process's current directory. Throws std::system_error on failure.
std::string currentDir();

// ---------------------------------------------------------------- directory index
// Descriptor-based calls for the directory index. `dirFd` is borrowed and may
// be an O_PATH descriptor; none of these resolves the directory's path.

// The type of an entry as the directory listing or lstat gives it.
enum class EntryType : unsigned char { Directory, Regular, Symlink, Other, Unknown };

// Reads the whole directory once (through a fresh descriptor for ".") and
// hands every name but "." and ".." with its d_type to `visit`; nothing is
// stat'ed or copied here. False when the directory cannot be read (then
// nothing was visited).
bool forEachEntry(int dirFd, const std::function<void(std::string_view name, EntryType type)>& visit);

// lstat of the entry `name`: its own type, never following a link;
// std::nullopt when there is no such entry.
std::optional<EntryType> entryTypeOf(int dirFd, const std::string& name);

// stat of `name`, following links: what the entry resolves to; a dangling or
// looping link gives Missing. May block as long as the file system that the
// link leads into: never call it on the window's thread.
Kind targetKindOf(int dirFd, const std::string& name);

// Whether the directory lives on a file system whose changes inotify does not
// report, because they are made elsewhere: network file systems (NFS, SMB,
// AFS, Ceph, 9p, ...), cluster file systems and user-space (FUSE) ones. An
// unknown answer (fstatfs fails) counts as such.
bool changesUnseenByInotify(int dirFd);

// A non-blocking, close-on-exec inotify descriptor watching the directory for
// entries created, deleted and moved in or out, and for its own deletion;
// -1 when inotify is out of instances or watches (errno kept).
int watchDirectory(int dirFd);

// One inotify event: its mask and the entry's name ("" for the directory itself).
using EventVisitor = std::function<void(std::uint32_t mask, std::string_view name)>;

// Reads and hands on every event pending on the inotify descriptor `fd`
// without waiting. False when the descriptor failed (not for "nothing pending").
bool readEvents(int fd, const EventVisitor& visit);

// The event bits readEvents hands on, so callers need no inotify header.
namespace event {
extern const std::uint32_t Overflow;   // the queue overflowed: events were lost
extern const std::uint32_t WatchGone;  // directory deleted, unmounted or watch removed
extern const std::uint32_t Removed;    // the name left (deleted or moved away)
extern const std::uint32_t Added;      // the name came (created or moved in)
extern const std::uint32_t IsDir;      // the entry concerned is a directory
}  // namespace event

// A duplicate of `fd` above 2, close-on-exec; -1 on failure.
int duplicate(int fd);

// close(2), for descriptors made by the calls above.
void closeFd(int fd);

}  // namespace zemlok::sys
