// SPDX-License-Identifier: MIT
// Every POSIX call of the core lives here, those that open and start a
// companion in sysprogram.cpp (see sys.h).
#include "sys.h"

#include "ascii.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>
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
    struct stat sa {}, sb {};
    return a.ok() && b.ok() && ::fstat(a.fd(), &sa) == 0 && ::fstat(b.fd(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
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
