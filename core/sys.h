// SPDX-License-Identifier: MIT
// The one narrow door to POSIX for the core: descriptors, lookups and
// classification of entries, the safe write and remove of signal files, the
// process's own facts, what the directory index and the lookout need
// (one-pass reads, inotify, statfs, the mount table, sockets), and the
// opening and detached start of a program. The other core files hold the
// rules (who may own a companion is companiontrust.h's, which entries count
// is entryrules.h's); sys.cpp and sysstart.cpp hold every system call.
//
// Nothing here follows a symlink when writing or removing, opens anything but
// a directory or a regular file, or blocks on a FIFO. Names are bytes.
//
// One shape for every call:
//  - Descriptors. A call borrows the descriptor it works through as an FdRef
//    (a Dir, an Fd, or a descriptor someone else owns); a call that makes a
//    descriptor hands it over as an Fd, or inside a type that owns it (Dir,
//    MountWatch, Program). No owning int crosses the door.
//  - Errors. A call that can fail returns a Result<T> (Status when there is
//    no value): either the value, or the errno of the step that failed with
//    its context (which call, on which name), as message() spells it. errno
//    itself means nothing after a call. Nothing throws but std::bad_alloc.
//    The owning types keep ok() for "holds nothing", and the factories that
//    make them (Dir::open, MountWatch::open) return a Result.
//  - Questions whose callers would all take the same safe answer on failure
//    (kindOf: Missing, sameDirectory: no, changesUnseenByInotify: yes,
//    mountGone: no) give that answer, said at each, and do not fail.
//  - A call interrupted by a signal (EINTR) is made again, by the one
//    helper in sysretry.h; a caller never sees EINTR, and a wait keeps its
//    deadline.
//  - A Dir or Fd that holds nothing makes every call through it fail (with
//    EBADF where the door checks first), never crash it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "entrykind.h"

namespace zemlok::sys {

// ---------------------------------------------------------------- errors

// Why a call failed: the errno, and what was being done when it came.
class Error {
public:
    // `context` names the call and what it worked on ("openat DerIr1.Eop");
    // message() is "<context>: <the errno's text>".
    Error(int code, std::string context) : code_(code), text_(std::move(context)) {}
    // A refusal that the rules above the door decided on: message() is
    // `reason` word for word (it names the errno's text itself if it should).
    static Error because(int code, std::string reason) {
        Error e(code, std::move(reason));
        e.reason_ = true;
        return e;
    }

    int code() const { return code_; }
    std::string message() const;

private:
    int code_;
    std::string text_;
    bool reason_ = false;
};

// The program's end on value() or failure() of the wrong kind of Result: a
// caller's fault, not the system's.
[[noreturn]] void misusedResult();

// A value, or the Error that stopped it. No implicit truth value (a
// Result<bool> would read wrongly in an `if`): ask ok().
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT(google-explicit-constructor)
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return v_.index() == 0; }
    // The value; only when ok() (a failed Result has none: the program stops).
    T& value() & { return *get(); }
    const T& value() const& { return *get(); }
    T&& value() && { return std::move(*get()); }
    T* operator->() { return get(); }
    const T* operator->() const { return get(); }
    T& operator*() & { return *get(); }
    const T& operator*() const& { return *get(); }
    // The value, or `fallback` when the call failed.
    T valueOr(T fallback) const& { return ok() ? *get() : std::move(fallback); }
    T valueOr(T fallback) && { return ok() ? std::move(*get()) : std::move(fallback); }

    // The errno (0 when ok()), its message ("" when ok()), and the Error
    // itself to hand on.
    int error() const { return ok() ? 0 : std::get<1>(v_).code(); }
    std::string message() const { return ok() ? std::string() : std::get<1>(v_).message(); }
    const Error& failure() const { return *failed(); }

private:
    T* get() {
        if (T* v = std::get_if<0>(&v_)) return v;
        misused();
    }
    const T* get() const {
        if (const T* v = std::get_if<0>(&v_)) return v;
        misused();
    }
    const Error* failed() const {
        if (const Error* e = std::get_if<1>(&v_)) return e;
        misused();
    }
    [[noreturn]] static void misused();

    std::variant<T, Error> v_;
};

// The Result of a call that has nothing to hand back.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return !error_.has_value(); }
    int error() const { return ok() ? 0 : error_->code(); }
    std::string message() const { return ok() ? std::string() : error_->message(); }
    const Error& failure() const {
        if (!error_) misusedResult();
        return *error_;
    }

private:
    std::optional<Error> error_;
};
using Status = Result<void>;

template <class T>
void Result<T>::misused() {
    misusedResult();
}

// ---------------------------------------------------------------- descriptors

// An owned descriptor, closed when the Fd goes. Move-only.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    bool ok() const { return fd_ >= 0; }
    int get() const { return fd_; }
    // Gives the descriptor up without closing it (to a child that inherits it).
    int release() { return std::exchange(fd_, -1); }
    // Closes it now (errno kept).
    void reset();

private:
    int fd_ = -1;
};

// A held directory (O_PATH, close-on-exec), owned. It names the directory
// itself, not its path: it stays valid when the directory is renamed, and
// everything done relative to it never looks the path up again. Reading it
// opens "." relative to it each time, so the permission to read is checked
// at each read. A default one holds nothing (ok() false).
class Dir {
public:
    Dir() = default;
    // Holds the directory at `path` ("" names "/"), following links.
    static Result<Dir> open(const std::string& path);
    // Takes over `held`, a descriptor of a directory held already.
    explicit Dir(Fd held) : fd_(std::move(held)) {}

    bool ok() const { return fd_.ok(); }
    int fd() const { return fd_.get(); }

private:
    Fd fd_;
};

// A descriptor borrowed for the length of one call: from a Dir, an Fd, or an
// int that another owner keeps open meanwhile.
class FdRef {
public:
    // Implicit, like the other two: the calls take any of them alike.
    FdRef(int fd) : fd_(fd) {}  // NOLINT(google-explicit-constructor)
    FdRef(const Fd& fd) : fd_(fd.get()) {}
    FdRef(const Dir& dir) : fd_(dir.fd()) {}

    bool ok() const { return fd_ >= 0; }
    int get() const { return fd_; }

private:
    int fd_;
};

// A duplicate of `fd` above 2, close-on-exec.
Result<Fd> duplicate(FdRef fd);

// ---------------------------------------------------------------- the held directory

// What the held directory is now: its owner, and whether it still has a name
// anywhere (a deleted directory has a link count of 0).
struct DirState {
    unsigned owner = 0;
    unsigned mode = 0;  // as FileInfo::mode
    bool deleted = false;
};
Result<DirState> stateOf(FdRef dir);

// Whether `a` and `b` hold the same directory (device and inode); no when
// either cannot be examined.
bool sameDirectory(FdRef a, FdRef b);

// The path the kernel gives for the descriptor now, as /proc/self/fd shows it
// (without a lookup in any file system): where it was moved to, the same path
// when a file system has been mounted over it.
Result<std::string> pathOf(FdRef fd);

// The mount the descriptor lies on (its mount id, from /proc).
Result<int> mountIdOf(FdRef fd);

// Whether the file system that holds `dir` has left this process's mount
// table (unmounted lazily while we held it). False when it cannot be told.
bool mountGone(FdRef dir);

// ---------------------------------------------------------------- the mount table

// One line of /proc/self/mountinfo: the mount's id and where it is mounted.
struct MountPoint {
    int id = -1;
    std::string path;
};

// The process's mount table, watched without reading it: changed() tells,
// without waiting, whether anything was mounted or unmounted since the last
// call (since the watch was made, for the first). Never touches a mounted
// file system. A default one watches nothing: ok() false, and changed()
// always false.
class MountWatch {
public:
    MountWatch() = default;
    // Fails without /proc.
    static Result<MountWatch> open();

    bool ok() const { return fd_.ok(); }
    // A watch that cannot be asked says yes: the caller looks for itself.
    bool changed();
    // The table as it is now.
    Result<std::vector<MountPoint>> table() const;
    // For waitReady or an event loop: POLLPRI on it is a change, flagged
    // once per open file and cleared as it is reported (as changed() does).
    FdRef fd() const { return fd_; }

private:
    Fd fd_;
};

// ---------------------------------------------------------------- lookups

// The kind of `name` in `dir`: of the entry itself (Symlink for a link), or
// of what it points to when `follow` is set (a dangling or looping link then
// gives Missing). Never Unknown. Following may block as long as the file
// system the link leads into: never follow on the window's thread.
enum class Follow : bool { No, Yes };
Kind kindOf(FdRef dir, const std::string& name, Follow follow);
// The same for a path (relative ones from the current directory).
Kind kindOf(const std::string& path, Follow follow);

// Reads the whole directory once (through a fresh descriptor for ".") and
// hands every name but "." and ".." with its d_type to `visit`; nothing is
// stat'ed or copied here (Unknown where the file system gives no d_type).
// Fails when the directory cannot be read (then nothing was visited).
Status forEachEntry(FdRef dir, const std::function<void(std::string_view name, Kind kind)>& visit);

// The text of the symlink `name` in `dir` ("": the descriptor itself, an
// O_PATH|O_NOFOLLOW one of a link); EINVAL when it is none.
Result<std::string> linkText(FdRef dir, const std::string& name);

// Whether the directory lives on a file system whose changes inotify does not
// report, because they are made elsewhere: network file systems (NFS, SMB,
// AFS, Ceph, 9p, ...), cluster file systems and user-space (FUSE) ones. An
// unknown answer (fstatfs fails) counts as such.
bool changesUnseenByInotify(FdRef dir);

// ---------------------------------------------------------------- writes

// Creates `name` empty in `dir`, only if no entry of that name exists
// (O_CREAT|O_EXCL, no-follow, non-blocking, close-on-exec).
Status createEmpty(FdRef dir, const std::string& name);

// Truncates the existing entry `name` to zero bytes, only when it is a regular
// file with one link (checked before opening and again with fstat on the
// opened descriptor). A symlink, FIFO, socket, device, directory or
// hard-linked file is left as it is and fails (EPERM for a wrong kind).
Status truncateExisting(FdRef dir, const std::string& name);

// Removes the entry `name` that is not a directory by unlinking it. A regular
// file with one link that can be opened for writing without following links
// is emptied first; when it cannot be opened (read-only, say) that step is
// skipped. Other entries (symlink, FIFO, socket, device, hard-linked file)
// are never opened. Fails, leaving the entry, when the unlink fails or the
// entry is a directory (EISDIR) or missing.
Status removeEntry(FdRef dir, const std::string& name);

// ---------------------------------------------------------------- files, as a judge sees them
// What companiontrust.cpp needs to resolve a path link by link and judge the
// file at its end, without the door knowing the rule.

// What fstat says of a descriptor.
struct FileInfo {
    Kind kind = Kind::Missing;
    unsigned owner = 0;
    unsigned group = 0;
    unsigned mode = 0;  // permission bits with set-ID and sticky (07777), as <sys/stat.h> names them
    unsigned long links = 0;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = 0;
    std::chrono::system_clock::time_point changed;   // ctime, which no user can set
    std::chrono::system_clock::time_point modified;  // mtime, which the writer (or its clock) sets
};
Result<FileInfo> infoOf(FdRef fd);
// The same of the entry `name` of `dir` itself (never followed).
Result<FileInfo> infoAt(FdRef dir, const std::string& name);

// Opens the entry `name` of `dir` itself, never following it (O_PATH|O_NOFOLLOW,
// close-on-exec): a link gives the link. "/" (any `dir`) gives the root.
Result<Fd> openEntry(FdRef dir, const std::string& name);

// Opens the regular file `name` of `dir` to read it (no-follow, non-blocking,
// close-on-exec); opening a regular file has no effects.
Result<Fd> openToRead(FdRef dir, const std::string& name);

// Up to `size` bytes from the start of the file; fails when it cannot be
// read (EBADF for an O_PATH descriptor, say).
Result<std::string> readHead(FdRef fd, std::size_t size);

// The process's effective user and group IDs, and whether `group` is one of
// its groups (effective or supplementary).
unsigned effectiveUser();
bool inOurGroups(unsigned group);

// Where the file `fd` (O_PATH is enough) lies on a file system mounted
// noexec (no program there may run): the mount point, as this process's
// mount table gives it ("?" when the table does not tell). nullopt when it
// may run programs, or when that cannot be told (the exec then says): an
// answer, not a failure.
std::optional<std::string> noexecMountOf(FdRef fd);

// ---------------------------------------------------------------- programs

// A copy of the script `file` in memory, sealed against every change, under
// `name`: what a script companion is started from. Its interpreter is handed
// /dev/fd/N, and an interpreter that resolves that path (to put the
// script's directory first on its module path, say) finds "/memfd:…", never
// the directory the script came from, where other accounts may have put
// modules of their own; the bytes that run are the bytes judged. Fails with
// ETXTBSY while `file` is open for writing anywhere (told by a read
// lease, which also keeps writers out during the copy; where the file system
// or our rights allow none, it is not told), EFBIG beyond `limit` bytes.
Result<Fd> sealedCopy(FdRef file, const std::string& name, std::size_t limit);

// A program opened for a start: the very file that will be executed, so that
// no other file can take its place between the checks and the exec.
// companiontrust.h's openCompanion decides which files become one.
class Program {
public:
    Program() = default;
    // `file` (opened to read, O_PATH for an execute-only one, or a script's
    // sealedCopy) as `info` describes the file it came from. `script`: it
    // begins with "#!", and its interpreter reads it through /dev/fd/N.
    Program(Fd file, const FileInfo& info, bool script);

    bool ok() const { return fd_.ok(); }
    // The file as opened (device, inode, size, status change): equal for two
    // openings only when nothing was written to it or changed of it between.
    const std::string& identity() const { return identity_; }
    // How long before the opening the file was last changed (its ctime,
    // which no user can set; negative when the clock went back since).
    std::chrono::nanoseconds sinceChange() const { return sinceChange_; }

private:
    friend Status startDetached(FdRef, const Program&, const std::vector<std::string>&,
                                const std::vector<std::string>&);
    Fd fd_;
    bool script_ = false;
    std::string identity_;
    std::chrono::nanoseconds sinceChange_{0};
};

// Executes `program` with exactly `argv` (argv[0] included, uninterpreted,
// no shell; a script's interpreter is handed /dev/fd/N), in the directory
// `cwd`, in a session of its own, stdin from /dev/null, no descriptor of
// ours inherited besides 0 to 2 (and, for a script, the one its interpreter
// reads it through), default signal dispositions, and no zombie left behind
// (double fork; the intermediate child is reaped here). Ok once the program
// has been executed, otherwise the errno of the failed step (detected
// through a close-on-exec pipe, not guessed). In sysstart.cpp.
// Our environment, "NAME=value" each.
std::vector<std::string> ourEnvironment();

// The environment is ours, or `env` ("NAME=value" each) in its place.
Status startDetached(FdRef cwd, const Program& program, const std::vector<std::string>& argv);
Status startDetached(FdRef cwd, const Program& program, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env);

// ---------------------------------------------------------------- the process

// Opens /dev/null onto whichever of descriptors 0, 1 and 2 is closed, so that
// no file opened later takes their place (and reaches a companion as its
// output). Call first thing in main.
void ensureStandardDescriptors();

// The soft limit on open files (RLIMIT_NOFILE); a large number when there is none.
long openFileLimit();

// The process's current directory (ENOENT: it has been deleted).
Result<std::string> currentDir();

// Makes "/" the process's current directory (once the lookout's helper holds
// the instance's own, so as not to look busy there).
void leaveCurrentDirectory();

// Makes `path` the process's current directory.
Status enterDirectory(const std::string& path);

// A write to a pipe or socket whose reader has gone fails with EPIPE
// instead of ending the process by SIGPIPE (for a feed, whose reader ends
// it that way).
void ignoreBrokenPipes();

// Writes the whole of `data` to `fd`, waiting while it is full.
Status writeAll(FdRef fd, std::string_view data);

// Whether `fd` is a pipe or a socket: one whose reader can go away, which
// poll() tells as POLLERR or POLLHUP (a file or a terminal never does).
bool isPipeOrSocket(FdRef fd);

// Whether the reader of the pipe or socket `fd` has gone, now.
bool readerGone(FdRef fd);

// argv[0] as the process was started with it.
std::string invocationName();

// The environment variable `name`; "" when it is not set.
std::string environmentValue(const char* name);

// Forks a helper while this process has one thread: in the child (0 is
// returned there), `sock` becomes descriptor 3 and every other one above 2
// is closed, and the child dies with its parent (SIGKILL). It keeps the
// working directory, to hold it for the parent: its own lookup of "." may
// wait on the file system there, which the parent's must not. The child's
// pid in the parent.
Result<int> forkHelper(FdRef sock);

// What became of the child `pid` since the last call, without waiting
// (waitid with WNOHANG): nothing, stopped or continued, or ended (then it
// is reaped: no zombie is left, and a later call fails with ECHILD).
struct ChildEvent {
    enum Kind : std::uint8_t { Nothing, Stopped, Continued, Exited, Killed };
    Kind kind = Nothing;
    int code = 0;  // the exit status, or the signal
};
Result<ChildEvent> childEvent(int pid);

// A descriptor that turns readable when a child of this process stops,
// continues or ends (SIGCHLD), for an event loop that then asks childEvent;
// readChildNews() takes what it says. Installed once per process; a handler
// there before is still called. A forked child's SIGCHLD writes nothing here.
Result<Fd> watchChildren();
void readChildNews(FdRef news);

// The signal's name: "SIGKILL" for 9 ("signal 99" for one without a name).
std::string signalName(int sig);

// ---------------------------------------------------------------- inotify

// A non-blocking, close-on-exec inotify descriptor with no watch yet.
Result<Fd> newWatchSet();

// One watching the directory `dir` itself (by its descriptor, never its old
// path) for entries created, deleted and moved in or out, attribute changes,
// and its own deletion. Fails when inotify is out of instances or watches.
Result<Fd> watchDirectory(FdRef dir);

// A watch in `set` of the directory `path` for entries coming, going or
// changing mode (never following a link): its watch number. And its
// removal, which fails only for a watch the kernel has dropped already.
Result<int> watchPath(FdRef set, const std::string& path);
void unwatch(FdRef set, int wd);

// The directory `dir`'s own attribute changes (owner, group, mode, times),
// never its entries': a descriptor that turns readable at one. `set`'s watch
// of `dir` (watchDirectory) then stops telling of attributes, so that another
// account that may write the directory and changes its own entries'
// attributes as often as it likes wakes no one. Fails where the kernel gives
// this account no such watch (fanotify by file handle: Linux 5.13 on), and
// then leaves `set` as it was.
Result<Fd> watchOwnAttributes(FdRef set, FdRef dir);

// Reads and drops whatever is pending on `fd` without waiting: whether
// anything was. Fails when the descriptor failed.
Result<bool> discardPending(FdRef fd);

// One watching the directory `dir` (by its descriptor) for names coming and
// going in it (created, deleted, moved in or out) and for its own move or
// deletion; never for its entries' attributes or contents, so that writes
// in a busy directory wake no one. Fails when inotify is out of instances
// or watches, or `dir` may not be read.
Result<Fd> watchNames(FdRef dir);

// Reads and hands on every event pending on the inotify descriptor `set`
// without waiting: its watch, mask and entry name ("" for the directory
// itself). Fails when the descriptor failed (not for "nothing pending").
using EventVisitor = std::function<void(int wd, std::uint32_t mask, std::string_view name)>;
Status readEvents(FdRef set, const EventVisitor& visit);

// The event bits readEvents hands on, so callers need no inotify header.
namespace event {
extern const std::uint32_t Overflow;   // the queue overflowed: events were lost
extern const std::uint32_t WatchGone;  // directory deleted, unmounted or watch removed
extern const std::uint32_t Removed;    // the name left (deleted or moved away)
extern const std::uint32_t Added;      // the name came (created or moved in)
extern const std::uint32_t IsDir;      // the entry concerned is a directory
extern const std::uint32_t Attrib;     // mode or owner changed (of the directory: may it be read?)
extern const std::uint32_t Written;    // a file opened for writing was closed
}  // namespace event

// ---------------------------------------------------------------- clocks

// The three clocks read at one moment, as durations since their own epochs:
// `boot` counts suspend (CLOCK_BOOTTIME), `mono` does not (CLOCK_MONOTONIC),
// `wall` is the settable real-time clock (since 1970, UTC). A suspend shows
// as boot advancing past mono; a clock change moves wall alone.
struct Instant {
    std::chrono::nanoseconds boot{0};
    std::chrono::nanoseconds mono{0};
    std::chrono::nanoseconds wall{0};
};
Instant now();

// A one-shot timer on CLOCK_BOOTTIME (timerfd, non-blocking, close-on-exec):
// readable once the boot clock reaches the time armed, also when that time
// passed during a suspend (it fires on resume).
Result<Fd> newBootTimer();
// Arms `timer` for the boot-clock time `at` (a time passed fires at once);
// disarms it for nullopt. Reading it clears its readiness.
Status armBootTimer(FdRef timer, std::optional<std::chrono::nanoseconds> at);
void clearBootTimer(FdRef timer);

// ---------------------------------------------------------------- waiting and sockets

// Waits until `fd` is readable, or writable too when `orWritable`, at most
// `timeoutMs` (-1: no limit): true when it is, false when the time ran out.
Result<bool> waitIo(FdRef fd, bool orWritable, int timeoutMs);
// Waits until `fd` is readable (or `priFd`, if ok, has POLLPRI), at most
// `timeoutMs` (-1: no limit): true when something is ready, false when the
// time ran out.
Result<bool> waitReady(FdRef fd, FdRef priFd, int timeoutMs);

// Waits until `fd` is readable or `stop` is, with no time limit: true for
// `fd`, false for `stop` (a waiter's way to be called off without waking).
Result<bool> waitUnlessStopped(FdRef fd, FdRef stop);

// A non-blocking stream socket connected to the local socket at `path`, or
// to the name `path` in the abstract namespace when `abstractName`;
// close-on-exec. A listener whose queue is full gives EAGAIN (try later).
Result<Fd> connectLocal(const std::string& path, bool abstractName);

// A connected pair of stream sockets, close-on-exec.
Result<std::pair<Fd, Fd>> socketPair();

// On a socket, a count of 0 always means "nothing now" (the socket is full,
// or empty), and the peer gone is always an error: EPIPE at the end of the
// stream, or what the kernel said (ECONNRESET, say). Nothing raises SIGPIPE.
//
// Writes all of `data`, waiting while the socket is full, then, if `passFd`
// is ok, sends it along with the first byte.
Status sendAll(FdRef sock, std::string_view data, FdRef passFd = -1);
// Sends what it can of `data` without waiting (with `passFd`, if ok, on the
// first byte): the bytes sent.
Result<std::size_t> sendSome(FdRef sock, std::string_view data, FdRef passFd);
// Reads what is there (up to a buffer's worth), without waiting unless
// `wait`, appending to `into`, and any descriptors passed to `fds`
// (close-on-exec): the bytes read (never 0 when `wait`).
Result<std::size_t> receiveSome(FdRef sock, std::string& into, std::vector<Fd>& fds, bool wait);

}  // namespace zemlok::sys
