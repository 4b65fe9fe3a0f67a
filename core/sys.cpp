// SPDX-License-Identifier: MIT
// Every POSIX call of the core lives here (see sys.h).
#include "sys.h"

#include "ascii.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace zemlok::sys {

namespace {

constexpr int kOpenDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Holding a directory needs no permission to read it.
constexpr int kHoldDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
// For writing a signal: never through a symlink, never blocking on a FIFO,
// never becoming our controlling terminal, never inherited.
constexpr int kWriteFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

const char* dirPath(const std::string& path) { return path.empty() ? "/" : path.c_str(); }

bool isDotOrDotDot(const char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

void waitWritable(int fd) {
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, -1);
}

void closeKeepingErrno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// A directory stream over a descriptor of its own (so the caller's descriptor
// keeps its offset and ownership). Empty when the directory cannot be read.
class DirStream {
public:
    explicit DirStream(int fd) : d_(fd >= 0 ? ::fdopendir(fd) : nullptr) {
        if (!d_ && fd >= 0) closeKeepingErrno(fd);
    }
    ~DirStream() {
        if (d_) ::closedir(d_);
    }
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;

    bool ok() const { return d_ != nullptr; }
    int fd() const { return ::dirfd(d_); }
    // Next entry other than "." and "..", or nullptr at the end or on error.
    const dirent* next() {
        for (;;) {
            const dirent* e = ::readdir(d_);
            if (!e || !isDotOrDotDot(e->d_name)) return e;
        }
    }

private:
    DIR* d_;
};

}  // namespace

// ---------------------------------------------------------------- Dir

Dir::Dir(const std::string& path) : fd_(::open(dirPath(path), kHoldDirFlags)) {}

Dir::~Dir() {
    if (fd_ >= 0) ::close(fd_);
}

Dir::Dir(Dir&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Dir& Dir::operator=(Dir&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

DirState stateOf(const Dir& dir) {
    struct stat st {};
    if (!dir.ok() || ::fstat(dir.fd(), &st) != 0) return {};
    return {true, st.st_uid, st.st_nlink == 0};
}

// ---------------------------------------------------------------- lookups

Kind kindOf(const Dir& dir, const std::string& name, bool followLinks) {
    if (!dir.ok() || name.empty()) return Kind::Missing;
    struct stat st {};
    if (::fstatat(dir.fd(), name.c_str(), &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return Kind::Missing;
    if (S_ISDIR(st.st_mode)) return Kind::Directory;
    if (S_ISREG(st.st_mode)) return Kind::Regular;
    return Kind::Other;
}

std::vector<std::string> namesIgnoringCase(const Dir& dir, std::string_view name) {
    std::vector<std::string> found;
    if (!dir.ok() || name.empty()) return found;
    DirStream ds(::openat(dir.fd(), ".", kOpenDirFlags));
    if (!ds.ok()) return found;
    while (const dirent* e = ds.next()) {
        const std::string_view n(e->d_name);
        if (!equalIgnoringAsciiCase(n, name)) continue;
        if (n == name)
            found.insert(found.begin(), std::string(n));
        else
            found.emplace_back(n);
    }
    return found;
}

bool anyNonDirectory(const Dir& dir, const std::function<bool(std::string_view)>& nameTest) {
    if (!dir.ok()) return false;
    DirStream ds(::openat(dir.fd(), ".", kOpenDirFlags));
    if (!ds.ok()) return false;
    while (const dirent* e = ds.next()) {
        if (!nameTest(e->d_name)) continue;
        switch (e->d_type) {
            case DT_DIR:
                continue;
            case DT_REG:
            case DT_FIFO:
            case DT_SOCK:
            case DT_CHR:
            case DT_BLK:
                return true;
            default: {  // DT_LNK, DT_UNKNOWN: ask without opening
                struct stat st {};
                if (::fstatat(ds.fd(), e->d_name, &st, 0) == 0) {
                    if (!S_ISDIR(st.st_mode)) return true;
                    continue;
                }
                // Not resolvable: a dangling link counts, a vanished entry not.
                if (::fstatat(ds.fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    !S_ISDIR(st.st_mode))
                    return true;
                continue;
            }
        }
    }
    return false;
}

// ---------------------------------------------------------------- writes

bool createEmpty(const Dir& dir, const std::string& name) {
    if (!dir.ok() || name.empty()) return false;
    const int fd = ::openat(dir.fd(), name.c_str(), kWriteFlags | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

namespace {

bool isLoneRegular(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool truncateExisting(const Dir& dir, const std::string& name) {
    if (!dir.ok() || name.empty()) return false;
    struct stat before {};
    if (::fstatat(dir.fd(), name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !isLoneRegular(before))
        return false;
    const int fd = ::openat(dir.fd(), name.c_str(), kWriteFlags);
    if (fd < 0) return false;
    struct stat now {};
    const bool ok = ::fstat(fd, &now) == 0 && isLoneRegular(now) && sameFile(before, now) &&
                    ::ftruncate(fd, 0) == 0;
    ::close(fd);
    return ok;
}

bool removeEntry(const Dir& dir, const std::string& name) {
    if (!dir.ok() || name.empty()) return false;
    struct stat before {};
    if (::fstatat(dir.fd(), name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(before.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (isLoneRegular(before)) {
        // Emptied first, so that a reader holding it open sees it go empty;
        // a file we may not write (read-only, say) is simply unlinked.
        const int fd = ::openat(dir.fd(), name.c_str(), kWriteFlags);
        if (fd >= 0) {
            struct stat now {};
            if (::fstat(fd, &now) == 0 && isLoneRegular(now) && sameFile(before, now))
                (void)::ftruncate(fd, 0);
            ::close(fd);
        }
    }
    // flags 0: never removes a directory, removes a symlink as itself.
    return ::unlinkat(dir.fd(), name.c_str(), 0) == 0;
}

// ---------------------------------------------------------------- programs

Program::~Program() {
    if (fd_ >= 0) ::close(fd_);
}

Program::Program(Program&& other) noexcept : fd_(other.fd_), script_(other.script_) { other.fd_ = -1; }

namespace {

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

// The interpreter of a script that begins with `head` ("#!" already seen):
// the first word after "#!" and blanks.
std::string interpreterOf(std::string_view head) {
    head.remove_prefix(2);
    const auto start = head.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    head.remove_prefix(start);
    return std::string(head.substr(0, head.find_first_of(std::string_view(" \t\n\r\0", 5))));
}

std::string errnoText(int err) { return std::strerror(err); }

}  // namespace

Program openProgram(const Dir& dir, const std::string& name, std::string* why) {
    const auto refuse = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return Program();
    };
    if (!dir.ok() || name.empty()) return refuse(errnoText(EBADF));
    // Only a regular file is ever opened: opening a device can have effects.
    struct stat st {};
    if (::fstatat(dir.fd(), name.c_str(), &st, 0) != 0) return refuse(errnoText(errno));
    if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
    Program p;
    p.fd_ = ::openat(dir.fd(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (p.fd_ < 0 && errno == EACCES)  // execute-only: runs all the same
        p.fd_ = ::openat(dir.fd(), name.c_str(), O_PATH | O_CLOEXEC);
    if (p.fd_ < 0) return refuse(errnoText(errno));
    // From here on only the opened file counts, whatever the name now holds.
    if (::fstat(p.fd_, &st) != 0) return refuse(errnoText(errno));
    if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return refuse("owned by uid " + std::to_string(st.st_uid) + ", neither by you nor by root");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refuse("writable by group or others");
    if (!executableByUs(st)) return refuse("not executable");
    char head[256];
    const ssize_t n = ::pread(p.fd_, head, sizeof head, 0);  // fails on O_PATH: then a binary
    if (n >= 2 && head[0] == '#' && head[1] == '!') {
        p.script_ = true;
        const std::string interpreter = interpreterOf(std::string_view(head, static_cast<std::size_t>(n)));
        if (interpreter.empty()) return refuse("no interpreter named after #!");
        if (::faccessat(dir.fd(), interpreter.c_str(), X_OK, 0) != 0)
            return refuse("interpreter " + interpreter + ": " + errnoText(errno));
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
    // A script's interpreter opens it again as /dev/fd/N, so that one stays.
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
    const ChildPlan plan{errPipe[1], devNull, cwd.fd(), program.fd_, program.script_, args.data(), descriptorLimit()};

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

void ensureStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lower ones are open by now, so the lowest free slot is `fd`.
        const int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

std::string currentDir() {
    std::string buf(256, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) {
            buf.resize(std::strlen(buf.c_str()));
            return buf;
        }
        if (errno != ERANGE) throw std::system_error(errno, std::generic_category(), "getcwd");
        buf.resize(buf.size() * 2);
    }
}

// ---------------------------------------------------------------- directory index

namespace {

EntryType typeOfMode(mode_t mode) {
    if (S_ISDIR(mode)) return EntryType::Directory;
    if (S_ISREG(mode)) return EntryType::Regular;
    if (S_ISLNK(mode)) return EntryType::Symlink;
    return EntryType::Other;
}

EntryType typeOfDirent(unsigned char t) {
    switch (t) {
        case DT_DIR: return EntryType::Directory;
        case DT_REG: return EntryType::Regular;
        case DT_LNK: return EntryType::Symlink;
        case DT_UNKNOWN: return EntryType::Unknown;
        default: return EntryType::Other;  // FIFO, socket, device, whiteout
    }
}

}  // namespace

bool forEachEntry(int dirFd, const std::function<void(std::string_view, EntryType)>& visit) {
    if (dirFd < 0) return false;
    DirStream ds(::openat(dirFd, ".", kOpenDirFlags));
    if (!ds.ok()) return false;
    while (const dirent* e = ds.next()) visit(e->d_name, typeOfDirent(e->d_type));
    return true;
}

std::optional<EntryType> entryTypeOf(int dirFd, const std::string& name) {
    struct stat st {};
    if (dirFd < 0 || name.empty() || ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return typeOfMode(st.st_mode);
}

Kind targetKindOf(int dirFd, const std::string& name) {
    struct stat st {};
    if (dirFd < 0 || name.empty() || ::fstatat(dirFd, name.c_str(), &st, 0) != 0) return Kind::Missing;
    if (S_ISDIR(st.st_mode)) return Kind::Directory;
    if (S_ISREG(st.st_mode)) return Kind::Regular;
    return Kind::Other;
}

// ---------------------------------------------------------------- lookout

std::optional<std::string> linkText(int dirFd, const std::string& name) {
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(dirFd, name.c_str(), buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

std::string pathOfFd(int fd) {
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    return linkText(AT_FDCWD, link).value_or("");
}

int mountIdOf(int fd) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
    FILE* f = std::fopen(path, "re");
    if (!f) return -1;
    int id = -1;
    char line[256];
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "mnt_id: %d", &id) == 1) break;
    std::fclose(f);
    return id;
}

int openMountTable() { return ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC); }

namespace {

// Mount points come with space, tab, newline and backslash as octal escapes.
std::string unescapeMountPath(std::string_view s) {
    const auto oct = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

std::vector<MountPoint> readMountTable(int tableFd) {
    std::string text;
    char buf[16384];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(tableFd, buf, sizeof buf, at);
        if (n < 0) return {};
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    std::vector<MountPoint> table;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        // "ID PARENT MAJ:MIN ROOT MOUNTPOINT ..."
        std::size_t pos = 0;
        std::string_view fields[5];
        int got = 0;
        while (got < 5 && pos < line.size()) {
            const std::size_t sp = line.find(' ', pos);
            fields[got++] = line.substr(pos, sp == std::string_view::npos ? std::string_view::npos : sp - pos);
            if (sp == std::string_view::npos) break;
            pos = sp + 1;
        }
        if (got < 5) continue;
        MountPoint m;
        m.id = std::atoi(std::string(fields[0]).c_str());
        m.path = unescapeMountPath(fields[4]);
        table.push_back(std::move(m));
    }
    return table;
}

bool mountTableChanged(int tableFd) {
    pollfd p{tableFd, POLLPRI, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR));
}

bool isPlainDirectory(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isSymlink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

long linkCountOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<long>(st.st_nlink) : -1;
}

bool changesUnseenByInotifyAt(const std::string& path) {
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return true;
    const bool unseen = changesUnseenByInotify(fd);
    ::close(fd);
    return unseen;
}

int newWatchSet() { return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC); }

int watchPath(int setFd, const std::string& path) {
    constexpr std::uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF
        | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
    return ::inotify_add_watch(setFd, path.c_str(), mask);
}

void unwatch(int setFd, int wd) { ::inotify_rm_watch(setFd, wd); }

bool readWatchEvents(int setFd, const std::function<void(int, std::uint32_t, std::string_view)>& visit) {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(setFd, buf, sizeof buf);
        if (got < 0) return errno == EAGAIN || errno == EINTR;
        if (got == 0) return false;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
            visit(ev->wd, ev->mask, ev->len ? std::string_view(ev->name) : std::string_view());
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    }
}

bool waitReady(int fd, int priFd, int timeoutMs) {
    pollfd p[2] = {{fd, POLLIN, 0}, {priFd, POLLPRI, 0}};
    for (;;) {
        const int n = ::poll(p, priFd >= 0 ? 2 : 1, timeoutMs);
        if (n >= 0) return n > 0;
        if (errno != EINTR) return false;
    }
}

bool socketPair(int fds[2]) { return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0; }

long sendSome(int sock, std::string_view data, int passFd) {
    iovec iov{const_cast<char*>(data.data()), data.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (passFd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &passFd, sizeof(int));
    }
    for (;;) {
        const ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

bool sendAll(int sock, std::string_view data, int passFd) {
    while (!data.empty()) {
        const long n = sendSome(sock, data, passFd);
        if (n < 0) return false;
        if (n == 0) {
            waitWritable(sock);
            continue;
        }
        passFd = -1;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool waitIo(int fd, bool orWritable, int timeoutMs) {
    pollfd p{fd, static_cast<short>(POLLIN | (orWritable ? POLLOUT : 0)), 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeoutMs);
        if (n >= 0) return n > 0;
        if (errno != EINTR) return false;
    }
}

long receiveSome(int sock, std::string& into, std::vector<int>& fds, bool wait) {
    char buf[64 * 1024];
    iovec iov{buf, sizeof buf};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            fds.push_back(fd);
        }
    }
    into.append(buf, static_cast<std::size_t>(n));
    return n;
}

int forkHelper(int sock) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have gone before the line above took effect.
    if (::getppid() != parent) ::_exit(0);
    if (sock != 3 && ::dup2(sock, 3) != 3) ::_exit(1);
    ::close_range(4, ~0U, 0);
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    if (::chdir("/") != 0) ::_exit(1);
    return 0;
}

bool changesUnseenByInotify(int dirFd) {
    struct statfs fs {};
    if (::fstatfs(dirFd, &fs) != 0) return true;
    // f_type is signed on some ABIs; the magic numbers are 32-bit patterns.
    switch (static_cast<std::uint32_t>(fs.f_type)) {
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case CIFS_SUPER_MAGIC:
        case SMB2_SUPER_MAGIC:
        case FUSE_SUPER_MAGIC:
        case V9FS_MAGIC:
        case AFS_SUPER_MAGIC:
        case AFS_FS_MAGIC:
        case CEPH_SUPER_MAGIC:
        case CODA_SUPER_MAGIC:
        case NCP_SUPER_MAGIC:
        case OCFS2_SUPER_MAGIC:
        case 0x01161970:  // GFS2
        case 0x0BD00BD0:  // Lustre
        case 0x19830326:  // FhGFS / BeeGFS
        case 0x19920530:  // OrangeFS
        case 0x47504653:  // GPFS
            return true;
        default:
            return false;
    }
}

int watchDirectory(int dirFd) {
    if (dirFd < 0) {
        errno = EBADF;
        return -1;
    }
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return -1;
    // The held descriptor by its /proc link: the directory it holds, never
    // whatever its old path names now.
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
    constexpr std::uint32_t mask =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ATTRIB | IN_ONLYDIR;
    if (::inotify_add_watch(fd, link, mask) < 0) {
        closeKeepingErrno(fd);
        return -1;
    }
    return fd;
}

bool readEvents(int fd, const EventVisitor& visit) {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0) return errno == EAGAIN || errno == EINTR;
        if (got == 0) return false;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
            // name is NUL-padded to its slot; len 0 for the directory itself.
            visit(ev->mask, ev->len ? std::string_view(ev->name) : std::string_view());
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    }
}

namespace event {
const std::uint32_t Overflow = IN_Q_OVERFLOW;
const std::uint32_t WatchGone = IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED;
const std::uint32_t Removed = IN_DELETE | IN_MOVED_FROM;
const std::uint32_t Added = IN_CREATE | IN_MOVED_TO;
const std::uint32_t IsDir = IN_ISDIR;
const std::uint32_t Attrib = IN_ATTRIB;
}  // namespace event

int duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

void closeFd(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace zemlok::sys
