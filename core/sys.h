// SPDX-License-Identifier: MIT
// The one narrow door to POSIX for the core: directory descriptors, lookups
// and classification of entries, the safe write and remove of signal files,
// the checked opening and detached start of a companion (sysprogram.cpp), the
// current directory, and what the directory index needs (one-pass reads,
// inotify, statfs). The other core files hold the rules; sys.cpp and
// sysprogram.cpp hold every system call.
//
// Nothing here follows a symlink when writing or removing, opens anything but
// a directory or a regular file, or blocks on a FIFO. Names are bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemlok::sys {

// A held directory (O_PATH, close-on-exec), owned. It names the directory
// itself, not its path: it stays valid when the directory is renamed, and
// everything done relative to it never looks the path up again. Reading it
// opens "." relative to it each time, so the permission to read is checked
// at each read. Invalid (ok() false) when it could not be held.
class Dir {
public:
    Dir() = default;
    // Holds the directory at `path` ("" names "/"), following links.
    explicit Dir(const std::string& path);
    ~Dir();
    Dir(Dir&& other) noexcept;
    Dir& operator=(Dir&& other) noexcept;
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// What the held directory is now: its owner, and whether it still has a name
// anywhere (a deleted directory has a link count of 0). Not ok() when the
// descriptor cannot be examined.
struct DirState {
    bool ok = false;
    unsigned owner = 0;
    bool deleted = false;
};
DirState stateOf(const Dir& dir);

// Whether `a` and `b` hold the same directory (device and inode).
bool sameDirectory(const Dir& a, const Dir& b);

// The path the kernel gives for the held directory now, as
// /proc/self/fd shows it: where it was moved to, the same path when a file
// system has been mounted over it. "" when it cannot be told.
std::string pathOf(const Dir& dir);

// Whether the file system that holds `dir` has left this process's mount
// table (unmounted lazily while we held it). False when it cannot be told.
bool mountGone(const Dir& dir);

// The process's mount table, watched without reading it: changed() tells,
// without waiting, whether anything was mounted or unmounted since the last
// call (since the watch was made, for the first). Never touches a mounted
// file system. Without /proc, changed() is always false.
class MountWatch {
public:
    MountWatch();
    ~MountWatch();
    MountWatch(MountWatch&& other) noexcept;
    MountWatch& operator=(MountWatch&& other) noexcept;
    MountWatch(const MountWatch&) = delete;
    MountWatch& operator=(const MountWatch&) = delete;

    bool changed();

private:
    int fd_ = -1;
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
bool anyNonDirectory(const Dir& dir, const std::function<bool(std::string_view)>& nameTest);

// Creates `name` empty in `dir`, only if no entry of that name exists
// (O_CREAT|O_EXCL, no-follow, non-blocking, close-on-exec).
bool createEmpty(const Dir& dir, const std::string& name);

// Truncates the existing entry `name` to zero bytes, only when it is a regular
// file with one link (checked before opening and again with fstat on the
// opened descriptor). A symlink, FIFO, socket, device, directory or
// hard-linked file is left as it is and gives false.
bool truncateExisting(const Dir& dir, const std::string& name);

// Removes the entry `name` that is not a directory by unlinking it. A regular
// file with one link that can be opened for writing without following links
// is emptied first; when it cannot be opened (read-only, say) that step is
// skipped. Other entries (symlink, FIFO, socket, device, hard-linked file)
// are never opened. False, leaving the entry, when the unlink fails or the
// entry is a directory or missing; errno then tells why.
bool removeEntry(const Dir& dir, const std::string& name);

// A program opened for a start: the very file that will be executed, so that
// no other file can take its place between the checks and the exec.
class Program {
public:
    Program() = default;
    ~Program();
    Program(Program&& other) noexcept;
    Program& operator=(Program&&) = delete;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool ok() const { return fd_ >= 0; }
    // The file as opened (device, inode, size, status change): equal for two
    // openings only when nothing was written to it or changed of it between.
    const std::string& identity() const { return identity_; }
    // How long before the opening the file was last changed (its ctime,
    // which no user can set; negative when the clock went back since).
    std::chrono::nanoseconds sinceChange() const { return sinceChange_; }
    // The path a script's interpreter is handed (its $0): the real one where
    // it is pinned to this file, "" where the script is handed over as /dev/fd/N.
    const std::string& scriptPath() const { return scriptPath_; }

private:
    friend Program openProgram(const Dir&, const std::string&, const std::string&, std::string*);
    friend int startDetached(const Dir&, const Program&, const std::vector<std::string>&);
    int fd_ = -1;
    bool script_ = false;  // "#!"
    std::string scriptPath_;
    std::string identity_;
    std::chrono::nanoseconds sinceChange_{0};
};

// Opens the entry `name` of `dir` (the directory known as `dirPath`) for a
// start, and accepts it only when we could run it and would trust it:
//  - the entry and every link on the way to the file (links in link targets
//    too, at most 40 in all) are ours or root's; each is opened without
//    following it (O_PATH|O_NOFOLLOW) and a link's text is read through the
//    descriptor whose owner was checked, so no entry swapped in counts;
//  - the file is a regular one, ours or root's, not writable by group or
//    others, not set-user-ID or set-group-ID, executable by us, and has no
//    other hard link where it lies in a directory others can write;
//  - a "#!" script names an interpreter by an absolute path that exists.
// The file judged is the file opened and later executed. A script whose path
// `dirPath` + "/" + `name` is pinned to it (every entry on the way ours or
// root's, in directories no other account can write or sticky ones) is
// handed to its interpreter by that path; elsewhere as /dev/fd/N.
// Otherwise not ok(), and `why` (when given) says why in a few words.
Program openProgram(const Dir& dir, const std::string& dirPath, const std::string& name, std::string* why);

// Executes `program` with exactly `argv` (argv[0] included, uninterpreted,
// no shell; a script's interpreter is handed its scriptPath(), or /dev/fd/N),
// in the directory `cwd`, in a session of its own, stdin from /dev/null, no descriptor of ours inherited besides 0 to 2
// (and, for a script, the one its interpreter reads it through), default signal dispositions, and no zombie left behind
// (double fork; the intermediate child is reaped here). Returns 0 once the program has been executed, otherwise the
// errno of the failed step (detected through a close-on-exec pipe, not guessed).
int startDetached(const Dir& cwd, const Program& program, const std::vector<std::string>& argv);

// Opens /dev/null onto whichever of descriptors 0, 1 and 2 is closed, so that
// no file opened later takes their place (and reaches a companion as its
// output). Call first thing in main.
void ensureStandardDescriptors();

// The process's current directory. Throws std::system_error on failure
// (ENOENT: it has been deleted).
std::string currentDir();

// Makes "/" the process's current directory (once the lookout's helper holds
// the instance's own, so as not to look busy there).
void leaveCurrentDirectory();

// argv[0] as the process was started with it.
std::string invocationName();

// The environment variable `name`; "" when it is not set.
std::string environmentValue(const char* name);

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

// ---------------------------------------------------------------- lookout
// What the lookout (lookout.h) needs: link texts and paths read without
// following anything, the mount table, target watches and its socket.

// The text of the symlink `name` in `dirFd`; nullopt when it is none.
std::optional<std::string> linkText(int dirFd, const std::string& name);

// The path the kernel gives for the descriptor `fd` (from /proc, without a
// lookup in any file system); "" when there is none.
std::string pathOfFd(int fd);

// The mount the descriptor `fd` lies on (its mount id, from /proc); -1 if unknown.
int mountIdOf(int fd);

// One line of /proc/self/mountinfo: the mount's id and where it is mounted.
struct MountPoint {
    int id = -1;
    std::string path;
};
// The mount table, read through `tableFd` (from openMountTable) without
// touching any other file system; empty on failure.
std::vector<MountPoint> readMountTable(int tableFd);
int openMountTable();
// Whether the mount table changed since the last call (a poll for POLLPRI).
bool mountTableChanged(int tableFd);

// Whether `path` names a directory itself (not a link to one), and whether
// its file system's changes are all seen by inotify. May block on that file
// system.
bool isPlainDirectory(const std::string& path);
bool isSymlink(const std::string& path);
bool changesUnseenByInotifyAt(const std::string& path);

// An inotify descriptor for target watches (non-blocking, close-on-exec), a
// watch of the directory `path` for entries coming, going or changing mode
// (never following a link; -1 on failure), and its removal.
int newWatchSet();
int watchPath(int setFd, const std::string& path);
void unwatch(int setFd, int wd);
// Every pending event: its watch, mask and name; false when the descriptor failed.
bool readWatchEvents(int setFd, const std::function<void(int wd, std::uint32_t mask, std::string_view name)>& visit);
// Waits until `fd` is readable, or writable too when `orWritable`, at most
// `timeoutMs`; true when it is.
bool waitIo(int fd, bool orWritable, int timeoutMs);
// Waits until `fd` is readable (or `priFd`, if >= 0, has POLLPRI), at most
// `timeoutMs` (-1: no limit). True when something is ready; EINTR is retried.
bool waitReady(int fd, int priFd, int timeoutMs);

// A connected pair of stream sockets, close-on-exec; false on failure.
bool socketPair(int fds[2]);
// Writes all of `data`, then, if `passFd` >= 0, sends it along with the
// first byte. Never raises SIGPIPE. False once the peer is gone.
bool sendAll(int sock, std::string_view data, int passFd = -1);
// Sends what it can of `data` without waiting (with `passFd`, if >= 0, on
// the first byte). The bytes sent (0 when none could be), -1 once the peer
// is gone. Never raises SIGPIPE.
long sendSome(int sock, std::string_view data, int passFd);
// Reads what is there (up to a buffer's worth) without waiting, appending to
// `into`, and any descriptors passed to `fds` (close-on-exec). 0 at the end
// of the stream or on error, -1 when nothing was there, else the bytes read.
long receiveSome(int sock, std::string& into, std::vector<int>& fds, bool wait);

// Forks a helper while this process has one thread: in the child (0 is
// returned there), `sock` becomes descriptor 3 and every other one above 2
// is closed, and the child dies with its parent (SIGKILL). It keeps the
// working directory, to hold it for the parent: its own lookup of "." may
// wait on the file system there, which the parent's must not. The child's pid in the parent; -1 on failure.
int forkHelper(int sock);

// Whether the directory lives on a file system whose changes inotify does not
// report, because they are made elsewhere: network file systems (NFS, SMB,
// AFS, Ceph, 9p, ...), cluster file systems and user-space (FUSE) ones. An
// unknown answer (fstatfs fails) counts as such.
bool changesUnseenByInotify(int dirFd);

// A non-blocking, close-on-exec inotify descriptor watching the directory for
// entries created, deleted and moved in or out, attribute changes, and its
// own deletion; -1 when inotify is out of instances or watches (errno kept).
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
extern const std::uint32_t Attrib;     // mode or owner changed (of the directory: may it be read?)
}  // namespace event

// A duplicate of `fd` above 2, close-on-exec; -1 on failure.
int duplicate(int fd);

// close(2), for descriptors made by the calls above.
void closeFd(int fd);

}  // namespace zemlok::sys
