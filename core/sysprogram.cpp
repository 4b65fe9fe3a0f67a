// SPDX-License-Identifier: MIT
// The system calls that open, judge and start a companion (see sys.h).
//
// The trust rule in one place: a companion lies in a directory that other
// accounts may be able to write, so nothing in it is followed by name and
// judged afterwards. The entry is resolved here one component at a time
// (O_PATH|O_NOFOLLOW, each link read through the descriptor of the very link
// whose owner was checked), the file at the end is judged by the descriptor
// that also executes it, and a script gets its real path only where no
// other account could change what that path names.
#include "sys.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace zemlok::sys {

Program::~Program() {
    if (fd_ >= 0) ::close(fd_);
}

Program::Program(Program&& other) noexcept
    : fd_(other.fd_),
      script_(other.script_),
      scriptPath_(std::move(other.scriptPath_)),
      identity_(std::move(other.identity_)),
      sinceChange_(other.sinceChange_) {
    other.fd_ = -1;
}

namespace {

// The kernel's own limit on links followed in one lookup (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

// An owned descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_;
};

std::string errnoText(int err) { return std::strerror(err); }

// Bytes as a person can read them in one line: control characters and
// bytes above ASCII as \r, \t, \n or \xNN.
std::string visible(std::string_view s) {
    std::string out;
    for (const char ch : s) {
        const auto u = static_cast<unsigned char>(ch);
        if (ch == '\r')
            out += "\\r";
        else if (ch == '\t')
            out += "\\t";
        else if (ch == '\n')
            out += "\\n";
        else if (ch == '\\')
            out += "\\\\";
        else if (u < 0x20 || u >= 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else
            out += ch;
    }
    return out;
}

bool trustedOwner(uid_t uid) { return uid == ::geteuid() || uid == 0; }

// Whether an account other than ours or root's may add entries to the
// directory: its owner may (it can change the modes), and so may its group
// and others where the mode lets them (a POSIX ACL that grants more shows in
// the group bits).
bool othersCanAddTo(const struct stat& dir) {
    return !trustedOwner(dir.st_uid) || (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Whether such an account may remove or rename `entry` in `dir`: where it
// may add entries, unless the sticky bit keeps it off an entry of ours or root's.
bool othersCanReplace(const struct stat& dir, const struct stat& entry) {
    if (!othersCanAddTo(dir)) return false;
    return !(trustedOwner(dir.st_uid) && (dir.st_mode & S_ISVTX) != 0 && trustedOwner(entry.st_uid));
}

// The components of `path`, last first (so that the next one is back()).
void pushComponents(std::vector<std::string>& pending, std::string_view path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at) parts.emplace_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

// A path resolved one component at a time.
struct Resolved {
    Fd file;            // O_PATH: what the path names, never a link
    Fd container;       // O_PATH: the directory its last entry is in
    std::string name;   // that entry
    struct stat st {};  // of file
    struct stat containerSt {};
    // No entry looked up on the way could be removed or renamed by an
    // account other than ours or root's: the path names this file for as
    // long as only we and root change things.
    bool pinned = true;
};

// Resolves `path` relative to the directory `start` (from "/" where it is
// absolute) without ever following a link by name: each entry is opened
// with O_PATH|O_NOFOLLOW, a link's owner is checked on its descriptor and
// its text read through that same descriptor, so no entry swapped in
// meanwhile takes part. Every link on the way must be ours or root's, and at
// most kMaxLinks are followed. False with `why` otherwise.
bool resolve(int start, std::string_view path, Resolved& out, std::string& why) {
    std::vector<std::string> pending;
    pushComponents(pending, path);
    Fd cur(::fcntl(start, F_DUPFD_CLOEXEC, 3));
    if (path.starts_with('/')) cur = Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!cur) {
        why = errnoText(errno);
        return false;
    }
    int links = 0;
    std::string lastLink;  // the text of the last link followed, for messages
    while (!pending.empty()) {
        std::string comp = std::move(pending.back());
        pending.pop_back();
        if (comp == "." || comp == "..") {
            // "..": the parent of the directory held, as the kernel goes up;
            // whoever may move that directory decides where it leads.
            if (comp == "..") {
                Fd parent(::openat(cur.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
                struct stat curSt {
                }, parentSt{};
                if (!parent || ::fstat(cur.get(), &curSt) != 0 || ::fstat(parent.get(), &parentSt) != 0) {
                    why = errnoText(errno);
                    return false;
                }
                if (othersCanReplace(parentSt, curSt)) out.pinned = false;
                cur = std::move(parent);
            }
            if (pending.empty()) {
                why = "not a regular file";
                return false;
            }
            continue;
        }
        Fd next(::openat(cur.get(), comp.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            const int err = errno;
            why = links == 0 ? errnoText(err)
                             : "its link leads nowhere (" + visible(lastLink) + ": " + errnoText(err) + ")";
            return false;
        }
        struct stat st {
        }, dirSt{};
        if (::fstat(next.get(), &st) != 0 || ::fstat(cur.get(), &dirSt) != 0) {
            why = errnoText(errno);
            return false;
        }
        if (othersCanReplace(dirSt, st)) out.pinned = false;
        if (S_ISLNK(st.st_mode)) {
            if (!trustedOwner(st.st_uid)) {
                why = (links == 0 ? std::string("it is a link") : "the link " + visible(comp) + " on its way is")
                      + " owned by uid " + std::to_string(st.st_uid) + ", neither by you nor by root";
                return false;
            }
            if (++links > kMaxLinks) {
                why = "more than " + std::to_string(kMaxLinks) + " links in a row (" + errnoText(ELOOP) + ")";
                return false;
            }
            std::string target(PATH_MAX, '\0');
            const ssize_t n = ::readlinkat(next.get(), "", target.data(), target.size());
            if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
                why = errnoText(n < 0 ? errno : ENAMETOOLONG);
                return false;
            }
            target.resize(static_cast<std::size_t>(n));
            if (target.empty()) {
                why = "its link leads nowhere (an empty link)";
                return false;
            }
            if (target.starts_with('/')) cur = Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!cur) {
                why = errnoText(errno);
                return false;
            }
            pushComponents(pending, target);
            lastLink = std::move(target);
            continue;
        }
        if (!pending.empty()) {
            if (!S_ISDIR(st.st_mode)) {
                why = "its link leads nowhere (" + visible(lastLink) + ": " + errnoText(ENOTDIR) + ")";
                return false;
            }
            cur = std::move(next);
            continue;
        }
        out.file = std::move(next);
        out.container = std::move(cur);
        out.name = std::move(comp);
        out.st = st;
        out.containerSt = dirSt;
        return true;
    }
    why = "not a regular file";  // a path of "/" and dots only
    return false;
}

bool inOurGroups(gid_t gid) {
    if (gid == ::getegid()) return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid) return true;
    return false;
}

// What execve will check of the mode bits, decided before anything is written.
bool executableByUs(const struct stat& st) {
    if (::geteuid() == 0) return (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    if (st.st_uid == ::geteuid()) return (st.st_mode & S_IXUSR) != 0;
    if (inOurGroups(st.st_gid)) return (st.st_mode & S_IXGRP) != 0;
    return (st.st_mode & S_IXOTH) != 0;
}

// The interpreter of a script that begins with `head` ("#!" already seen),
// as the kernel reads it: after blanks, up to a blank, a newline or a NUL.
// A carriage return is part of the name, as it is for the kernel.
std::string interpreterOf(std::string_view head) {
    head.remove_prefix(2);
    const auto start = head.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    head.remove_prefix(start);
    return std::string(head.substr(0, head.find_first_of(std::string_view(" \t\n\0", 4))));
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Why a file that an entry names may not run as us, or "" when it may.
std::string judge(const Resolved& r) {
    const struct stat& st = r.st;
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (!trustedOwner(st.st_uid)) return "owned by uid " + std::to_string(st.st_uid) + ", neither by you nor by root";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
    // A companion runs with the user's rights, never with more.
    if ((st.st_mode & (S_ISUID | S_ISGID)) != 0) return "set-user-ID or set-group-ID";
    // Another name of the file in a directory others can write may be theirs:
    // a hard link to a program of root's, dropped in under the companion's name.
    if (st.st_nlink > 1 && othersCanAddTo(r.containerSt))
        return "it has other hard links and lies in a directory others can write";
    if (!executableByUs(st)) return "not executable";
    return {};
}

// Why the interpreter named after "#!" is not one to start, or "".
std::string judgeInterpreter(const std::string& interpreter) {
    if (interpreter.empty()) return "no interpreter named after #!";
    // The kernel would look a relative name up in the companion's directory.
    if (!interpreter.starts_with('/'))
        return "interpreter " + visible(interpreter) + " named in its first line is not an absolute path";
    if (::faccessat(AT_FDCWD, interpreter.c_str(), X_OK, 0) == 0) return {};
    const int err = errno;
    if (interpreter.find('\r') != std::string::npos)
        return "interpreter " + visible(interpreter)
               + " named in its first line was not found (\\r: a carriage return; the file has DOS line ends)";
    return "interpreter " + visible(interpreter) + " named in its first line: " + errnoText(err);
}

std::string identityOf(const struct stat& st) {
    return std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' + std::to_string(st.st_size) + ':'
           + std::to_string(st.st_ctim.tv_sec) + '.' + std::to_string(st.st_ctim.tv_nsec);
}

std::chrono::nanoseconds sinceChangeOf(const struct stat& st) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::chrono::seconds(now.tv_sec - st.st_ctim.tv_sec)
           + std::chrono::nanoseconds(now.tv_nsec - st.st_ctim.tv_nsec);
}

}  // namespace

Program openProgram(const Dir& dir, const std::string& dirPath, const std::string& name, std::string* why) {
    const auto refuse = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return Program();
    };
    if (!dir.ok() || name.empty() || name.find('/') != std::string::npos) return refuse(errnoText(EBADF));
    Resolved r;
    std::string reason;
    if (!resolve(dir.fd(), name, r, reason)) return refuse(reason);
    if (reason = judge(r); !reason.empty()) return refuse(reason);

    // The same file, opened to be read (a regular file: opening it has no
    // effects); an execute-only one runs all the same from the O_PATH one.
    Program p;
    p.fd_ = ::openat(r.container.get(), r.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (p.fd_ < 0 && errno == EACCES) p.fd_ = r.file.release();
    if (p.fd_ < 0) return refuse(errnoText(errno));
    struct stat now {};
    if (::fstat(p.fd_, &now) != 0) return refuse(errnoText(errno));
    if (!sameFile(now, r.st)) return refuse("it was replaced while it was checked");
    p.identity_ = identityOf(now);
    p.sinceChange_ = sinceChangeOf(now);

    char head[256];
    const ssize_t n = ::pread(p.fd_, head, sizeof head, 0);  // fails on O_PATH: then a binary
    if (n >= 2 && head[0] == '#' && head[1] == '!') {
        p.script_ = true;
        if (reason = judgeInterpreter(interpreterOf(std::string_view(head, static_cast<std::size_t>(n))));
            !reason.empty())
            return refuse(reason);
        // The interpreter opens the script again by the path it is given. The
        // real path is given only where it is pinned to this very file (no
        // other account can remove or rename an entry on the way), so that
        // nothing can be swapped in between; elsewhere /dev/fd/N.
        if (dirPath.starts_with('/')) {
            const std::string path = dirPath + "/" + name;
            Resolved byPath;
            std::string ignored;
            if (resolve(dir.fd(), path, byPath, ignored) && byPath.pinned && sameFile(byPath.st, now))
                p.scriptPath_ = path;
        }
    }
    return p;
}

// ---------------------------------------------------------------- start

namespace {

// Below: only async-signal-safe calls (the caller may have other threads).

[[noreturn]] void reportAndExit(int errPipe, int err) {
    while (::write(errPipe, &err, sizeof err) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// Moves `fd` above 2 (close-on-exec), so that 0 to 2 can be set freely.
int liftAbove2(int fd, int errPipe) {
    if (fd >= 3) return fd;
    const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (lifted < 0) reportAndExit(errPipe, errno);
    ::close(fd);
    return lifted;
}

struct ChildPlan {
    int errPipe, devNull, dirFd, programFd;
    bool script;
    const char* scriptPath;  // nullptr: through the descriptor
    char* const* args;
    long maxFd;
};

[[noreturn]] void runCompanion(ChildPlan p) {
    if (::setsid() < 0) reportAndExit(p.errPipe, errno);
    if (::fchdir(p.dirFd) < 0) reportAndExit(p.errPipe, errno);
    if (p.dirFd < 3) ::close(p.dirFd);  // close-on-exec anyway; frees its low slot
    p.errPipe = liftAbove2(p.errPipe, p.errPipe);
    p.devNull = liftAbove2(p.devNull, p.errPipe);
    // Our copy of the program's descriptor: the parent still holds its own.
    const int programFd = ::fcntl(p.programFd, F_DUPFD_CLOEXEC, 3);
    if (programFd < 0) reportAndExit(p.errPipe, errno);
    if (::dup2(p.devNull, 0) < 0) reportAndExit(p.errPipe, errno);
    for (int fd = 1; fd <= 2; ++fd)  // closed in us: give the companion /dev/null
        if (::fcntl(fd, F_GETFD) < 0 && ::dup2(p.devNull, fd) < 0) reportAndExit(p.errPipe, errno);

    // Default dispositions and an empty mask, whatever the caller had.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // Nothing of ours beyond 0..2 survives the exec; the error pipe (already
    // close-on-exec) stays open until then.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        for (long fd = 3; fd < p.maxFd; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    // A script pinned to its path is started by that path, so that its
    // interpreter is handed the real name. Elsewhere the interpreter opens
    // it again as /dev/fd/N, so that descriptor stays.
    if (p.scriptPath) {
        ::execve(p.scriptPath, p.args, environ);
        reportAndExit(p.errPipe, errno);
    }
    if (p.script && ::fcntl(programFd, F_SETFD, 0) < 0) reportAndExit(p.errPipe, errno);

    ::execveat(programFd, "", p.args, environ, AT_EMPTY_PATH);
    reportAndExit(p.errPipe, errno);
}

long descriptorLimit() {
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > (1L << 20))
        return 1L << 20;
    return static_cast<long>(rl.rlim_cur);
}

}  // namespace

int startDetached(const Dir& cwd, const Program& program, const std::vector<std::string>& argv) {
    if (!cwd.ok() || !program.ok()) return EBADF;
    if (argv.empty()) return EINVAL;

    // Everything the children need is prepared here: after fork they may
    // only make async-signal-safe calls.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const int devNull = ::open("/dev/null", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (devNull < 0) return errno;
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        const int err = errno;
        ::close(devNull);
        return err;
    }
    const ChildPlan plan{errPipe[1],      devNull,
                         cwd.fd(),        program.fd_,
                         program.script_, program.scriptPath_.empty() ? nullptr : program.scriptPath_.c_str(),
                         args.data(),     descriptorLimit()};

    // No handler of ours may run in the children.
    sigset_t all, old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(errPipe[0]);
        const pid_t grandchild = ::fork();
        if (grandchild < 0) reportAndExit(errPipe[1], errno);
        if (grandchild > 0) ::_exit(0);  // the companion is orphaned, not ours
        runCompanion(plan);
    }
    const int forkErr = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(errPipe[1]);
    ::close(devNull);
    if (child < 0) {
        ::close(errPipe[0]);
        return forkErr;
    }

    // The intermediate child ends as soon as it has forked: reaped first, so
    // that it is not left a zombie for as long as the exec takes.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    // End of file: the exec succeeded (the pipe closed on exec). An int: the
    // errno of the step that failed.
    int err = 0;
    ssize_t got;
    while ((got = ::read(errPipe[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(errPipe[0]);
    if (got < 0)
        err = errno;
    else if (got == 0)
        err = 0;
    else if (got != static_cast<ssize_t>(sizeof err) || err == 0)
        err = EIO;
    return err;
}

}  // namespace zemlok::sys
