// SPDX-License-Identifier: MIT
// Every POSIX call of the core lives here, those that open and start a
// companion in sysprogram.cpp (see sys.h).
#include "sys.h"

#include "ascii.h"

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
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
#include <cstdio>
#include <cstdlib>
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

bool sameDirectory(const Dir& a, const Dir& b) {
    struct stat sa {
    }, sb{};
    return a.ok() && b.ok() && ::fstat(a.fd(), &sa) == 0 && ::fstat(b.fd(), &sb) == 0 && sa.st_dev == sb.st_dev
           && sa.st_ino == sb.st_ino;
}

namespace {

std::string fdLink(int fd, const char* kind) {
    char link[48];
    std::snprintf(link, sizeof link, "/proc/self/%s/%d", kind, fd);
    return link;
}

}  // namespace

std::string pathOf(const Dir& dir) {
    if (!dir.ok()) return {};
    const std::string link = fdLink(dir.fd(), "fd");
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

namespace {

// The first number after `key` at the start of a line of the /proc file
// `path`; nullopt when there is none.
std::optional<unsigned long> procNumber(const std::string& path, const char* key) {
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return std::nullopt;
    std::optional<unsigned long> found;
    char line[512];
    const std::size_t keyLen = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, keyLen) == 0) {
            found = std::strtoul(line + keyLen, nullptr, 10);
            break;
        }
    std::fclose(f);
    return found;
}

// Whether a line of /proc/self/mountinfo begins with the mount ID `id`.
bool mountListed(unsigned long id) {
    std::FILE* f = std::fopen("/proc/self/mountinfo", "re");
    if (!f) return true;  // cannot tell: not gone
    bool listed = false;
    bool lineStart = true;
    char chunk[4096];
    // Lines can be longer than any buffer (long paths); only their first field counts.
    while (!listed && std::fgets(chunk, sizeof chunk, f)) {
        if (lineStart) listed = std::strtoul(chunk, nullptr, 10) == id;
        lineStart = std::strchr(chunk, '\n') != nullptr;
    }
    std::fclose(f);
    return listed;
}

}  // namespace

bool mountGone(const Dir& dir) {
    if (!dir.ok()) return false;
    const std::optional<unsigned long> id = procNumber(fdLink(dir.fd(), "fdinfo"), "mnt_id:");
    return id && !mountListed(*id);
}

MountWatch::MountWatch() : fd_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) {}

MountWatch::~MountWatch() {
    if (fd_ >= 0) ::close(fd_);
}

MountWatch::MountWatch(MountWatch&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

MountWatch& MountWatch::operator=(MountWatch&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool MountWatch::changed() {
    if (fd_ < 0) return false;
    // The kernel flags each change of the table once per open file, and
    // clears the flag as it reports it.
    pollfd p{fd_, POLLPRI, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR)) != 0;
}

// ---------------------------------------------------------------- lookups

Kind kindOf(const Dir& dir, const std::string& name, bool followLinks) {
    if (!dir.ok() || name.empty()) return Kind::Missing;
    struct stat st {};
    if (::fstatat(dir.fd(), name.c_str(), &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return Kind::Missing;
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
                if (::fstatat(ds.fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) return true;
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
    if (::fstatat(dir.fd(), name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !isLoneRegular(before)) return false;
    const int fd = ::openat(dir.fd(), name.c_str(), kWriteFlags);
    if (fd < 0) return false;
    struct stat now {};
    const bool ok = ::fstat(fd, &now) == 0 && isLoneRegular(now) && sameFile(before, now) && ::ftruncate(fd, 0) == 0;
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
            if (::fstat(fd, &now) == 0 && isLoneRegular(now) && sameFile(before, now)) (void)::ftruncate(fd, 0);
            ::close(fd);
        }
    }
    // flags 0: never removes a directory, removes a symlink as itself.
    return ::unlinkat(dir.fd(), name.c_str(), 0) == 0;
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

void leaveCurrentDirectory() {
    // Only "/" could fail here, and staying is harmless.
    [[maybe_unused]] const int ignored = ::chdir("/");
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

std::string invocationName() { return program_invocation_name ? program_invocation_name : ""; }

std::string environmentValue(const char* name) {
    const char* value = ::getenv(name);
    return value ? value : "";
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
        case DT_DIR:
            return EntryType::Directory;
        case DT_REG:
            return EntryType::Regular;
        case DT_LNK:
            return EntryType::Symlink;
        case DT_UNKNOWN:
            return EntryType::Unknown;
        default:
            return EntryType::Other;  // FIFO, socket, device, whiteout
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
    if (dirFd < 0 || name.empty() || ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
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
