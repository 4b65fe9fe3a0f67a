// SPDX-License-Identifier: MIT
// Every POSIX call of the core lives here, those that start a program in
// sysstart.cpp (see sys.h).
#include "sys.h"

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sysretry.h"

namespace zemlok::sys {

using detail::lastError;
using detail::retryOnEintr;

// ---------------------------------------------------------------- errors

std::string Error::message() const {
    // With reason_ set, text_ is the whole message. Otherwise it names the call and the system's
    // text follows: EBADF with "fstat" gives "fstat: Bad file descriptor".
    if (reason_) return text_;
    const std::string what = std::strerror(code_);
    return text_.empty() ? what : text_ + ": " + what;
}

void misusedResult() { std::abort(); }

namespace {

// The EBADF of a call made through a descriptor that holds nothing.
Error notHeld(const char* call) { return Error(EBADF, call); }

// poll() until something is ready or `timeoutMs` (-1: no limit) has passed,
// signals notwithstanding: true when ready, false when the time ran out.
Result<bool> pollFor(pollfd* fds, nfds_t count, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, before the first poll, so a signal does not start the wait over:
    // with 1000 ms asked and a signal after 400, the retry waits for about 600. A negative timeout
    // never reads it.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    const int n = retryOnEintr([&] {
        int left = -1;
        if (timeoutMs >= 0) {
            // Rounded up: with 0.4 ms left, rounding down would pass 0 and end the wait early. A
            // deadline already passed gives 0, since a negative value would make poll wait without
            // limit.
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = rest > 0 ? static_cast<int>(rest) : 0;
        }
        return ::poll(fds, count, left);
    });
    if (n < 0) return lastError("poll");
    return n > 0;
}

constexpr int kOpenDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Holding a directory needs no permission to read it.
constexpr int kHoldDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
// For writing a signal: never through a symlink, never blocking on a FIFO,
// never becoming our controlling terminal, never inherited.
constexpr int kWriteFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The empty path stands for the root: deriveNames turns "/" into "" as it strips the trailing
// slash, and open("") would fail with ENOENT.
const char* dirPath(const std::string& path) { return path.empty() ? "/" : path.c_str(); }

// The tests stop at the terminator, so nothing past it is read. ".a" fails at n[1] and "..." at
// n[2], so both count as ordinary names.
bool isDotOrDotDot(const char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

// A directory stream over a descriptor of its own (so the caller's descriptor
// keeps its offset and ownership), which it takes over. Empty when the
// directory cannot be read.
class DirStream {
public:
    explicit DirStream(Fd fd) : d_(::fdopendir(fd.get())) {
        // fdopendir takes the descriptor over only if it succeeds. After a failure `fd` keeps it
        // and closes it; without the release after a success it would be closed twice.
        if (d_) fd.release();  // the stream owns it now
    }
    ~DirStream() {
        if (d_) ::closedir(d_);
    }
    // A copy would close the same stream a second time.
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;

    bool ok() const { return d_ != nullptr; }
    // Next entry other than "." and "..", or nullptr at the end or on error.
    const dirent* next() {
        for (;;) {
            // The entry belongs to the stream and may be overwritten by the next readdir, so
            // whoever wants to keep the name must copy it.
            const dirent* e = ::readdir(d_);
            if (!e || !isDotOrDotDot(e->d_name)) return e;
        }
    }

private:
    DIR* d_;
};

}  // namespace

// ---------------------------------------------------------------- descriptors

void Fd::reset() {
    // fd_ becomes -1 as its number goes to close, so a second reset does nothing. close is not
    // retried on EINTR: Linux has freed the number by then, and another thread may already have it
    // again.
    if (fd_ < 0) return;
    // An Fd may be closed between a failed call and the reading of errno, so close must not
    // replace the value that the caller is about to report.
    const int saved = errno;
    ::close(std::exchange(fd_, -1));
    errno = saved;
}

Result<Dir> Dir::open(const std::string& path) {
    // The descriptor stays with this directory even if the path is later renamed or leads
    // elsewhere. Being O_PATH, it cannot be read itself; forEachEntry opens "." through it to
    // list.
    Fd held(retryOnEintr([&] { return ::open(dirPath(path), kHoldDirFlags); }));
    if (!held.ok()) return lastError("open", dirPath(path));
    return Dir(std::move(held));
}

Result<Fd> duplicate(FdRef fd) {
    // The lowest free number from 3 up, so the copy does not land on a standard descriptor even
    // where one of 0 to 2 is closed.
    Fd copy(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
    if (!copy.ok()) return lastError("fcntl F_DUPFD_CLOEXEC");
    return copy;
}

// ---------------------------------------------------------------- the held directory

namespace {

// fstat, failing as EBADF for a descriptor that is not ok().
Result<struct stat> statOf(FdRef fd) {
    struct stat st {};
    if (!fd.ok()) return notHeld("fstat");
    if (retryOnEintr([&] { return ::fstat(fd.get(), &st); }) != 0) return lastError("fstat");
    return st;
}

// Missing and Unknown do not come from here: a mode exists only after a stat that succeeded.
// FIFOs, sockets and devices are all Other.
Kind kindOfMode(mode_t mode) {
    if (S_ISDIR(mode)) return Kind::Directory;
    if (S_ISREG(mode)) return Kind::Regular;
    if (S_ISLNK(mode)) return Kind::Symlink;
    return Kind::Other;
}

}  // namespace

Result<DirState> stateOf(FdRef dir) {
    const Result<struct stat> st = statOf(dir);
    if (!st.ok()) return st.failure();
    // The mask drops the file type and keeps the permissions with the set-ID and sticky bits:
    // 041777 gives 01777. A link count of 0 means the directory was removed while it was held,
    // which fstat still reports.
    return DirState{st->st_uid, st->st_mode & 07777u, st->st_nlink == 0};
}

bool sameDirectory(FdRef a, FdRef b) {
    const Result<struct stat> sa = statOf(a);
    const Result<struct stat> sb = statOf(b);
    // An inode number is unique only within its device, so both are compared. A failed fstat gives
    // false as well, so false alone does not prove that the two differ.
    return sa.ok() && sb.ok() && sa->st_dev == sb->st_dev && sa->st_ino == sb->st_ino;
}

Result<std::string> pathOf(FdRef fd) {
    if (!fd.ok()) return notHeld("readlink /proc/self/fd");
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd.get());
    // The kernel makes this text anew for each reading, so it follows renames; for a removed
    // directory it ends in " (deleted)". The link's own path is absolute, so AT_FDCWD has no
    // effect on it.
    return linkText(AT_FDCWD, link);
}

Result<int> mountIdOf(FdRef fd) {
    if (!fd.ok()) return notHeld("open /proc/self/fdinfo");
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd.get());
    FILE* f = std::fopen(path, "re");
    if (!f) return lastError("open", path);
    // Stays -1 if no line matches, which becomes ENODATA below.
    int id = -1;
    char line[256];
    // The space in the format matches any white space, the tab after the colon included:
    // "mnt_id:", a tab and 29 give 29.
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "mnt_id: %d", &id) == 1) break;
    std::fclose(f);
    if (id < 0) return Error(ENODATA, std::string("mnt_id in ") + path);
    return id;
}

namespace {

// Whether a line of /proc/self/mountinfo begins with the mount ID `id`.
bool mountListed(unsigned long id) {
    std::FILE* f = std::fopen("/proc/self/mountinfo", "re");
    if (!f) return true;  // cannot tell: not gone
    bool listed = false;
    bool lineStart = true;
    char chunk[4096];
    // Lines can be longer than any buffer (long paths); only their first field counts.
    while (!listed && std::fgets(chunk, sizeof chunk, f)) {
        // strtoul stops at the first space, so a line that begins "36 25 0:31" gives 36.
        if (lineStart) listed = std::strtoul(chunk, nullptr, 10) == id;
        // A chunk without a newline is part of a longer line. The next one then starts in the
        // middle of that line, where digits must not be taken for a mount ID.
        lineStart = std::strchr(chunk, '\n') != nullptr;
    }
    std::fclose(f);
    return listed;
}

}  // namespace

bool mountGone(FdRef dir) {
    const Result<int> id = mountIdOf(dir);
    // Doubt counts as not gone, on both sides: an ID that cannot be read gives false here, and a
    // table that cannot be opened makes mountListed say true.
    return id.ok() && !mountListed(static_cast<unsigned long>(*id));
}

// ---------------------------------------------------------------- the mount table

Result<MountWatch> MountWatch::open() {
    MountWatch w;
    w.fd_ = Fd(retryOnEintr([] { return ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC); }));
    if (!w.fd_.ok()) return lastError("open", "/proc/self/mountinfo");
    return w;
}

bool MountWatch::changed() {
    if (!fd_.ok()) return false;
    // The kernel flags each change of the table once per open file, and
    // clears the flag as it reports it.
    pollfd p{fd_.get(), POLLPRI, 0};
    const Result<bool> ready = pollFor(&p, 1, 0);
    // A failed poll counts as a change: one needless look at the table costs little, while a
    // missed change would go unnoticed.
    return !ready.ok() || (*ready && (p.revents & (POLLPRI | POLLERR)) != 0);
}

namespace {

// Mount points come with space, tab, newline and backslash as octal escapes.
std::string unescapeMountPath(std::string_view s) {
    const auto oct = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // "\040" becomes 0 * 64 + 4 * 8 + 0 = 32, a space. The bound keeps all three digits inside
        // the text; a backslash without three octal digits after it is copied as it stands.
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

Result<std::vector<MountPoint>> MountWatch::table() const {
    if (!fd_.ok()) return notHeld("pread /proc/self/mountinfo");
    std::string text;
    char buf[16384];
    // pread with its own offset starts each call at the top of the table and leaves the file's
    // offset alone. The text is gathered whole before it is split, since a line may straddle two
    // reads.
    for (off_t at = 0;;) {
        const ssize_t n = retryOnEintr([&] { return ::pread(fd_.get(), buf, sizeof buf, at); });
        if (n < 0) return lastError("pread", "/proc/self/mountinfo");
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
        // The ID is field 0 and the mount point field 4; the rest of the line is not needed.
        // Splitting at plain spaces works because a space inside a path is escaped: "41 28 0:36 /
        // /media/a\040b rw" gives ID 41 and "/media/a b".
        std::string_view fields[5];
        int got = 0;
        while (got < 5 && pos < line.size()) {
            const std::size_t sp = line.find(' ', pos);
            fields[got++] = line.substr(pos, sp == std::string_view::npos ? std::string_view::npos : sp - pos);
            if (sp == std::string_view::npos) break;
            pos = sp + 1;
        }
        // A line with fewer than five fields has no mount point and is left out.
        if (got < 5) continue;
        MountPoint m;
        // Copied into a string first, since atoi needs a terminator and the view points into the
        // middle of the text.
        m.id = std::atoi(std::string(fields[0]).c_str());
        m.path = unescapeMountPath(fields[4]);
        table.push_back(std::move(m));
    }
    return table;
}

// ---------------------------------------------------------------- lookups

Kind kindOf(FdRef dir, const std::string& name, Follow follow) {
    struct stat st {};
    if (!dir.ok() || name.empty()) return Kind::Missing;
    const int flags = follow == Follow::Yes ? 0 : AT_SYMLINK_NOFOLLOW;
    // Any failure gives Missing, not just an absent entry. A dangling link is therefore Missing
    // with Follow::Yes and Symlink with Follow::No.
    if (retryOnEintr([&] { return ::fstatat(dir.get(), name.c_str(), &st, flags); }) != 0) return Kind::Missing;
    return kindOfMode(st.st_mode);
}

Kind kindOf(const std::string& path, Follow follow) {
    struct stat st {};
    const int r =
        retryOnEintr([&] { return follow == Follow::Yes ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st); });
    return r == 0 ? kindOfMode(st.st_mode) : Kind::Missing;
}

namespace {

Kind kindOfDirent(unsigned char t) {
    switch (t) {
        case DT_DIR: return Kind::Directory;
        case DT_REG: return Kind::Regular;
        case DT_LNK: return Kind::Symlink;
        // Some file systems do not fill in the type. Unknown leaves it to the visitor to find out,
        // with kindOf for instance.
        case DT_UNKNOWN: return Kind::Unknown;
        default: return Kind::Other;  // FIFO, socket, device, whiteout
    }
}

}  // namespace

// The name passed to `visit` points into the stream's buffer and holds only during that call. The
// visitor may look entries up through `dir` meanwhile, as FindAny does, since the listing runs on
// another descriptor.
Status forEachEntry(FdRef dir, const std::function<void(std::string_view, Kind)>& visit) {
    if (!dir.ok()) return notHeld("openat .");
    // Opened anew rather than duplicated: a duplicate would share its offset with `dir`, and one
    // of an O_PATH descriptor could not be read.
    Fd listing(retryOnEintr([&] { return ::openat(dir.get(), ".", kOpenDirFlags); }));
    if (!listing.ok()) return lastError("openat", ".");
    DirStream ds(std::move(listing));
    if (!ds.ok()) return lastError("fdopendir", ".");
    while (const dirent* e = ds.next()) visit(e->d_name, kindOfDirent(e->d_type));
    return {};
}

Result<std::string> linkText(FdRef dir, const std::string& name) {
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = retryOnEintr([&] { return ::readlinkat(dir.get(), name.c_str(), buf.data(), buf.size()); });
        if (n < 0) return lastError("readlinkat", name);
        // readlinkat cuts a long text without an error, so a full buffer may hold only part of it.
        // A text of exactly 256 bytes fills the first buffer and is read again with 512.
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

bool changesUnseenByInotify(FdRef dir) {
    struct statfs fs {};
    // If the file system cannot be determined, the answer is true, so that the caller does not
    // rely on events that may never come.
    if (retryOnEintr([&] { return ::fstatfs(dir.get(), &fs); }) != 0) return true;
    // f_type is signed on some ABIs; the magic numbers are 32-bit patterns.
    switch (static_cast<std::uint32_t>(fs.f_type)) {
        // On these, another machine or a server process can change entries without passing through
        // this kernel, and inotify tells only of changes made through it.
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
        default: return false;
    }
}

// ---------------------------------------------------------------- writes

Status createEmpty(FdRef dir, const std::string& name) {
    if (!dir.ok()) return notHeld("openat");
    if (name.empty()) return Error(ENOENT, "openat \"\"");
    // O_EXCL fails with EEXIST if the name is taken, even by a dangling link, so an existing entry
    // stays untouched. The umask is taken off 0666, and the descriptor is closed again on return.
    const Fd made(
        retryOnEintr([&] { return ::openat(dir.get(), name.c_str(), kWriteFlags | O_CREAT | O_EXCL, 0666); }));
    if (!made.ok()) return lastError("openat", name);
    return {};
}

namespace {

// A link count above 1 means the file has another name, perhaps in another directory; emptying it
// would empty it there too.
bool isLoneRegular(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The entry `name` of `dir` itself (never followed).
Result<struct stat> entryStat(FdRef dir, const std::string& name) {
    struct stat st {};
    if (!dir.ok()) return notHeld("fstatat");
    if (name.empty()) return Error(ENOENT, "fstatat \"\"");
    if (retryOnEintr([&] { return ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) != 0)
        return lastError("fstatat", name);
    return st;
}

Fd openToWrite(FdRef dir, const std::string& name) {
    // A failure leaves an Fd that is not ok() and errno as openat set it, which truncateExisting
    // reports through lastError.
    return Fd(retryOnEintr([&] { return ::openat(dir.get(), name.c_str(), kWriteFlags); }));
}

}  // namespace

Status truncateExisting(FdRef dir, const std::string& name) {
    // Checked by name first, so that an unsuitable entry is not opened at all, then again through
    // the open descriptor. O_TRUNC would empty the file before that second check could be made.
    const Result<struct stat> before = entryStat(dir, name);
    if (!before.ok()) return before.failure();
    if (!isLoneRegular(*before)) return Error(EPERM, "truncate " + name + " (not a lone regular file)");
    const Fd fd = openToWrite(dir, name);
    if (!fd.ok()) return lastError("openat", name);
    const Result<struct stat> now = statOf(fd);
    if (!now.ok()) return now.failure();
    // The name may have passed to another file between the first look and the open, which device
    // and inode reveal. The link count is tested again because a link may have been added in that
    // time.
    if (!isLoneRegular(*now) || !sameFile(*before, *now)) return Error(EPERM, "truncate " + name + " (replaced)");
    if (retryOnEintr([&] { return ::ftruncate(fd.get(), 0); }) != 0) return lastError("ftruncate", name);
    return {};
}

Status removeEntry(FdRef dir, const std::string& name) {
    const Result<struct stat> before = entryStat(dir, name);
    if (!before.ok()) return before.failure();
    if (S_ISDIR(before->st_mode)) return Error(EISDIR, "unlinkat " + name);
    if (isLoneRegular(*before)) {
        // Emptied first, so that a reader holding it open sees it go empty;
        // a file we may not write (read-only, say) is simply unlinked.
        const Fd fd = openToWrite(dir, name);
        // A failed open becomes a failed Result, so the test below covers it together with a
        // failed fstat.
        const Result<struct stat> now = fd.ok() ? statOf(fd) : Result<struct stat>(Error(EBADF, "fstat"));
        // Emptying is an extra step: if the file could not be opened, was replaced or cannot be
        // truncated, the unlink below is tried all the same.
        if (now.ok() && isLoneRegular(*now) && sameFile(*before, *now))
            (void)retryOnEintr([&] { return ::ftruncate(fd.get(), 0); });
    }
    // flags 0: never removes a directory, removes a symlink as itself.
    if (retryOnEintr([&] { return ::unlinkat(dir.get(), name.c_str(), 0); }) != 0) return lastError("unlinkat", name);
    return {};
}

// ---------------------------------------------------------------- files, as a judge sees them

namespace {

std::chrono::system_clock::time_point timeOf(const struct timespec& t) {
    // The cast is needed because system_clock may count in a coarser unit than nanoseconds, and a
    // conversion that loses precision is not done implicitly.
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

FileInfo infoFrom(const struct stat& st) {
    FileInfo info;
    info.kind = kindOfMode(st.st_mode);
    info.owner = st.st_uid;
    info.group = st.st_gid;
    info.mode = st.st_mode & 07777;
    info.links = st.st_nlink;
    info.device = st.st_dev;
    info.inode = st.st_ino;
    info.size = st.st_size;
    // ctime is the last change of the inode (contents, mode, owner or links), not its creation.
    // Unlike mtime, it cannot be set through utimensat.
    info.changed = timeOf(st.st_ctim);
    info.modified = timeOf(st.st_mtim);
    return info;
}

}  // namespace

Result<FileInfo> infoOf(FdRef fd) {
    const Result<struct stat> got = statOf(fd);
    if (!got.ok()) return got.failure();
    return infoFrom(*got);
}

Result<FileInfo> infoAt(FdRef dir, const std::string& name) {
    // entryStat does not follow links, so for a symlink this describes the link and not its
    // target.
    const Result<struct stat> got = entryStat(dir, name);
    if (!got.ok()) return got.failure();
    return infoFrom(*got);
}

namespace {

Result<Fd> openAt(FdRef dir, const std::string& name, int flags) {
    Fd fd(retryOnEintr([&] { return ::openat(dir.get(), name.c_str(), flags); }));
    if (!fd.ok()) return lastError("openat", name);
    return fd;
}

}  // namespace

// O_PATH with O_NOFOLLOW holds the entry itself, a symlink included, without opening its contents.
// infoOf works on the result; readHead does not.
Result<Fd> openEntry(FdRef dir, const std::string& name) { return openAt(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC); }

Result<Fd> openToRead(FdRef dir, const std::string& name) {
    // A symlink as the last component fails with ELOOP. O_NONBLOCK makes the open of a FIFO return
    // at once instead of waiting for a writer.
    return openAt(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

Result<std::string> readHead(FdRef fd, std::size_t size) {
    std::string head(size, '\0');
    // Read from offset 0 wherever the descriptor stands, and its offset is not moved. A file of 10
    // bytes asked for 64 gives 10, an empty one the empty string.
    const ssize_t n = retryOnEintr([&] { return ::pread(fd.get(), head.data(), head.size(), 0); });
    if (n < 0) return lastError("pread");
    head.resize(static_cast<std::size_t>(n));
    return head;
}

unsigned effectiveUser() { return ::geteuid(); }

bool inOurGroups(unsigned group) {
    // getgroups need not list the effective group, so that one is tested by itself.
    if (group == ::getegid()) return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    // If the list has grown since it was counted, this gives -1, the loop does not run and the
    // answer is false.
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<std::size_t>(i)] == group) return true;
    return false;
}

std::optional<std::string> noexecMountOf(FdRef fd) {
    struct statvfs fs {};
    // No value covers two cases: the mount allows execution, or it could not be asked.
    if (!fd.ok() || retryOnEintr([&] { return ::fstatvfs(fd.get(), &fs); }) != 0 || (fs.f_flag & ST_NOEXEC) == 0)
        return std::nullopt;
    const Result<int> id = mountIdOf(fd);
    const Result<MountWatch> watch = MountWatch::open();
    if (id.ok() && watch.ok())
        for (const MountPoint& m : watch->table().valueOr({}))
            if (m.id == *id) return m.path;
    // The mount is known to be noexec but its path was not found. A value must still be returned,
    // since nullopt would say the opposite.
    return "?";
}

// ---------------------------------------------------------------- the process

void ensureStandardDescriptors() {
    // With one of these closed, the next file opened would take its number, and output meant for
    // the terminal would end up in that file.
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

long openFileLimit() {
    struct rlimit rl {};
    // A failed call, no limit and a very high limit all give 1 << 30 = 1073741824, which fits a
    // long of 32 bits too.
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > (1UL << 30))
        return 1L << 30;
    return static_cast<long>(rl.rlim_cur);
}

// A current directory keeps its mount busy; from "/" the share can be unmounted. Relative paths
// are resolved from the root afterwards, so currentDir must be asked before this.
void leaveCurrentDirectory() {
    // Only "/" could fail here, and staying is harmless.
    [[maybe_unused]] const int ignored = ::chdir("/");
}

Status enterDirectory(const std::string& path) {
    // The current directory belongs to the whole process, so this moves every thread.
    if (::chdir(path.c_str()) != 0) return lastError("chdir", path);
    return {};
}

// A write to a pipe without a reader then fails with EPIPE, which writeAll returns, instead of
// ending the process. An ignored signal stays ignored across exec.
void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

Status writeAll(FdRef fd, std::string_view data) {
    // write may take part of the data: if 4 of 10 bytes are taken, the next call gets the last 6.
    // On a non-blocking descriptor a full pipe ends this with EAGAIN, so it wants a blocking one.
    while (!data.empty()) {
        const ssize_t n = retryOnEintr([&] { return ::write(fd.get(), data.data(), data.size()); });
        if (n < 0) return lastError("write");
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

bool isPipeOrSocket(FdRef fd) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return false;
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

bool readerGone(FdRef fd) {
    // No event is asked for, since poll reports errors and hang-ups regardless. On the write end
    // of a pipe, POLLERR means that the last reader has closed.
    pollfd p{fd.get(), 0, 0};
    return retryOnEintr([&] { return ::poll(&p, 1, 0); }) == 1 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

Result<std::string> currentDir() {
    std::string buf(256, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) {
            buf.resize(std::strlen(buf.c_str()));
            return buf;
        }
        // ERANGE says the buffer is too short; it doubles from 256 to 512 and so on until the path
        // fits. Any other error, such as ENOENT for a deleted directory, is returned.
        if (errno != ERANGE) return lastError("getcwd");
        buf.resize(buf.size() * 2);
    }
}

std::string invocationName() { return program_invocation_name ? program_invocation_name : ""; }

std::string environmentValue(const char* name) {
    // A variable that is unset and one that is empty give the same result.
    const char* value = ::getenv(name);
    return value ? value : "";
}

Result<int> forkHelper(FdRef sock) {
    // Taken before the fork, so that the child can compare it with getppid: a different parent
    // means that this one has already ended.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return lastError("fork");
    // Past this line only the child runs. The death signal set next comes when the thread that
    // forked ends, not just the process, so that thread must live as long as the helper is wanted.
    if (pid > 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have gone before the line above took effect.
    if (::getppid() != parent) ::_exit(0);
    // The child finds its socket at number 3. The original, if it had a higher number, is closed
    // with everything from 4 up. dup2 leaves the copy without close-on-exec, so the flag is set
    // again afterwards.
    if (sock.get() != 3 && ::dup2(sock.get(), 3) != 3) ::_exit(1);
    ::close_range(4, ~0U, 0);
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    return 0;
}

Result<ChildEvent> childEvent(int pid) {
    siginfo_t info{};
    // WNOHANG returns at once if there is nothing to tell. A child that has ended is reaped here,
    // so its end is reported once and a later call for it fails with ECHILD.
    const int r = retryOnEintr(
        [&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WCONTINUED | WNOHANG); });
    if (r < 0) return lastError("waitid", std::to_string(pid));
    // With nothing to report, waitid succeeds and leaves si_pid at 0, so success alone does not
    // mean that there is an event.
    if (info.si_pid == 0) return ChildEvent{ChildEvent::Nothing, 0};
    switch (info.si_code) {
        // si_status is the exit code here; in the killed and stopped cases below it is the
        // signal's number.
        case CLD_EXITED: return ChildEvent{ChildEvent::Exited, info.si_status};
        case CLD_KILLED:
        case CLD_DUMPED: return ChildEvent{ChildEvent::Killed, info.si_status};
        case CLD_STOPPED:
        case CLD_TRAPPED: return ChildEvent{ChildEvent::Stopped, info.si_status};
        case CLD_CONTINUED: return ChildEvent{ChildEvent::Continued, 0};
        default: return Error(EINVAL, "waitid " + std::to_string(pid) + ": si_code " + std::to_string(info.si_code));
    }
}

namespace {

// Written by the handler, read by whoever watches: the process it was
// installed in, since a forked child keeps the handler but not the socket.
int childNewsFd = -1;
// Also tells whether watchChildren has run: 0 means not yet, as getpid never gives 0.
pid_t childNewsOwner = 0;
// The action found at installation. childSignal passes each signal on to it, so that other code
// waiting for SIGCHLD still gets it.
struct sigaction previousChildAction {};

void childSignal(int sig, siginfo_t* info, void* context) {
    // The handler may interrupt code between a failed call and its reading of errno.
    const int saved = errno;
    // If the socket is full, the byte is dropped without harm: the bytes already waiting wake the
    // reader just as well.
    if (::getpid() == childNewsOwner) (void)::send(childNewsFd, "!", 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    // The flag says which of the two handler fields is valid; they may share storage. SIG_DFL and
    // SIG_IGN are markers, not functions, and must not be called.
    if (previousChildAction.sa_flags & SA_SIGINFO) {
        if (previousChildAction.sa_sigaction) previousChildAction.sa_sigaction(sig, info, context);
    } else if (previousChildAction.sa_handler != SIG_DFL && previousChildAction.sa_handler != SIG_IGN) {
        previousChildAction.sa_handler(sig);
    }
    errno = saved;
}

}  // namespace

Result<Fd> watchChildren() {
    // A second installation would save childSignal as its own previous action, and the handler
    // would then call itself without end.
    if (childNewsOwner != 0) return Error(EBUSY, "watchChildren: installed already");
    Result<std::pair<Fd, Fd>> pair = socketPair();
    if (!pair.ok()) return pair.failure();
    auto& [read, write] = *pair;
    if (::fcntl(write.get(), F_SETFL, O_NONBLOCK) < 0 || ::fcntl(read.get(), F_SETFL, O_NONBLOCK) < 0)
        return lastError("fcntl", "O_NONBLOCK");
    // Set before sigaction, since a signal may arrive as soon as the handler is in place. The
    // write end is released from its Fd because the handler needs it open after this function
    // returns.
    childNewsFd = write.release();
    childNewsOwner = ::getpid();
    struct sigaction action {};
    action.sa_sigaction = childSignal;
    // SA_RESTART resumes many interrupted calls, but not poll, which is why pollFor retries by
    // itself.
    action.sa_flags = SA_SIGINFO | SA_RESTART;  // stops and continues too: no SA_NOCLDSTOP
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGCHLD, &action, &previousChildAction) < 0) return lastError("sigaction", "SIGCHLD");
    // `read` is a binding into `pair`, not a local variable of its own, so it would not be moved
    // without being told to.
    return std::move(read);
}

void readChildNews(FdRef news) {
    char buf[64];
    // The bytes are no count of events, since several signals may merge into one. Empty the socket
    // first and ask childEvent afterwards: a change that comes in between then leaves a new byte.
    while (::recv(news.get(), buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

std::string signalName(int sig) {
    // The abbreviation comes without its prefix, so 9 gives "KILL" and then "SIGKILL". A number
    // without one gives a text such as "signal 40".
    const char* name = ::sigabbrev_np(sig);
    return name ? std::string("SIG") + name : "signal " + std::to_string(sig);
}

// ---------------------------------------------------------------- inotify

Result<Fd> newWatchSet() {
    // Non-blocking, because readEvents and discardPending read until EAGAIN tells them that the
    // queue is empty.
    Fd set(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!set.ok()) return lastError("inotify_init1");
    return set;
}

namespace {

// IN_CLOSE_WRITE: a marker written in place (or touched: touch opens it to
// write) is a new version of it, whose deadline starts afresh.
constexpr std::uint32_t kEntryChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_CLOSE_WRITE | IN_ONLYDIR;

// The text holds a descriptor's number, so it is good only while that descriptor stays open.
struct ProcLink {
    char path[40];
    explicit ProcLink(FdRef fd) { std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd.get()); }
};

// A watch set of its own on the directory held by `dir`, by its /proc link:
// the directory it holds, never whatever its old path names now.
Result<Fd> watchHeld(FdRef dir, std::uint32_t mask) {
    if (!dir.ok()) return notHeld("inotify_add_watch");
    Result<Fd> set = newWatchSet();
    if (!set.ok()) return set;
    const ProcLink link(dir);
    if (::inotify_add_watch(set->get(), link.path, mask) < 0) return lastError("inotify_add_watch", link.path);
    return set;
}

}  // namespace

// IN_ATTRIB on a directory tells of its entries' attributes as well as its own. watchOwnAttributes
// later narrows this to the directory alone.
Result<Fd> watchDirectory(FdRef dir) { return watchHeld(dir, kEntryChanges | IN_ATTRIB); }

// `set` must be the one that watchDirectory made for `dir`. The new mark is in place before
// IN_ATTRIB is dropped from the old watch, so no change of the directory's own attributes falls
// between them; a failure before that leaves the old watch as it was.
Result<Fd> watchOwnAttributes(FdRef set, FdRef dir) {
    if (!dir.ok()) return notHeld("fanotify_mark");
    // Reporting by file handle is what an account without privileges may
    // ask for; without FAN_EVENT_ON_CHILD the mark tells of the directory
    // alone.
    Fd own(::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_FID | FAN_NONBLOCK | FAN_CLOEXEC, O_RDONLY));
    if (!own.ok()) return lastError("fanotify_init");
    const ProcLink link(dir);
    if (::fanotify_mark(own.get(), FAN_MARK_ADD, FAN_ATTRIB | FAN_ONDIR, AT_FDCWD, link.path) != 0)
        return lastError("fanotify_mark", link.path);
    // The same inode in the same set: its watch's mask is replaced, its
    // number kept.
    if (::inotify_add_watch(set.get(), link.path, kEntryChanges) < 0) return lastError("inotify_add_watch", link.path);
    return own;
}

Result<bool> discardPending(FdRef fd) {
    // The contents do not matter here. Events reported by file handle carry no open descriptor, so
    // dropping them leaks none.
    char buf[4096];
    // `any` turns true in the loop's step, which runs only after a read that brought something: an
    // empty queue gives false, one read followed by EAGAIN gives true.
    for (bool any = false;; any = true) {
        const ssize_t got = retryOnEintr([&] { return ::read(fd.get(), buf, sizeof buf); });
        if (got < 0 && errno == EAGAIN) return any;
        if (got < 0) return lastError("read notifications");
        if (got == 0) return Error(EIO, "read notifications: end of file");
    }
}

Result<Fd> watchNames(FdRef dir) {
    return watchHeld(dir,
                     IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
}

Result<int> watchPath(FdRef set, const std::string& path) {
    // With IN_DONT_FOLLOW and IN_ONLYDIR together, a path whose last component is a symlink fails
    // instead of watching the target. Two paths to the same directory give the same number in one
    // set.
    constexpr std::uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF
                                   | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
    const int wd = ::inotify_add_watch(set.get(), path.c_str(), mask);
    if (wd < 0) return lastError("inotify_add_watch", path);
    return wd;
}

// The kernel answers with IN_IGNORED, so readEvents may still deliver an event for `wd` after this
// call.
void unwatch(FdRef set, int wd) { ::inotify_rm_watch(set.get(), wd); }

Status readEvents(FdRef set, const EventVisitor& visit) {
    // The records are read in place through a cast, so the buffer needs their alignment.
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
        const ssize_t got = retryOnEintr([&] { return ::read(set.get(), buf, sizeof buf); });
        if (got < 0) {
            if (errno == EAGAIN) return {};
            return lastError("read inotify");
        }
        if (got == 0) return Error(EIO, "read inotify: end of file");
        // Records differ in length: a header of 16 bytes, then `len` bytes of name with padding.
        // "a.txt" and its NUL take 6 bytes, padded to 16, so the next record starts 32 bytes on.
        // The name passed to `visit` points into this buffer and holds only during the call.
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
            // name is NUL-padded to its slot; len 0 for the directory itself.
            visit(ev->wd, ev->mask, ev->len ? std::string_view(ev->name) : std::string_view());
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    }
}

namespace event {
// The queue was full and events were lost. It comes with wd -1, for no single watch, so what is
// known of the watched directories can no longer be relied on.
const std::uint32_t Overflow = IN_Q_OVERFLOW;
// IN_UNMOUNT and IN_IGNORED come without being asked for in a mask.
const std::uint32_t WatchGone = IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED;
// A rename within one directory comes as two events: the old name as Removed, the new one as
// Added.
const std::uint32_t Removed = IN_DELETE | IN_MOVED_FROM;
const std::uint32_t Added = IN_CREATE | IN_MOVED_TO;
const std::uint32_t IsDir = IN_ISDIR;
const std::uint32_t Attrib = IN_ATTRIB;
const std::uint32_t Written = IN_CLOSE_WRITE;
}  // namespace event

// ---------------------------------------------------------------- waiting and sockets

Result<bool> waitReady(FdRef fd, FdRef priFd, int timeoutMs) {
    pollfd p[2] = {{fd.get(), POLLIN, 0}, {priFd.get(), POLLPRI, 0}};
    // Without `priFd` only the first entry is polled. True does not say which of the two is ready.
    return pollFor(p, priFd.ok() ? 2 : 1, timeoutMs);
}

Result<bool> waitIo(FdRef fd, bool orWritable, int timeoutMs) {
    pollfd p{fd.get(), static_cast<short>(POLLIN | (orWritable ? POLLOUT : 0)), 0};
    return pollFor(&p, 1, timeoutMs);
}

Result<bool> waitUnlessStopped(FdRef fd, FdRef stop) {
    pollfd p[2] = {{fd.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
    const Result<bool> ready = pollFor(p, 2, -1);
    if (!ready.ok()) return ready.failure();
    // `fd` is looked at first: if both are ready the answer is true, so waiting data goes before
    // the stop. A hang-up on `fd` also counts, and the read that follows finds it.
    return p[0].revents != 0;
}

Result<Fd> connectLocal(const std::string& path, bool abstractName) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::size_t skip = abstractName ? 1 : 0;  // the abstract namespace: a leading NUL
    // Linux has 108 bytes here. A path needs a NUL after it and an abstract name one before it, so
    // either may be 107 bytes long: 107 + 1 = 108 passes, 108 + 1 does not.
    if (path.empty() || path.size() + skip + (abstractName ? 0 : 1) > sizeof addr.sun_path)
        return Error(ENAMETOOLONG, "connect " + path);
    std::memcpy(addr.sun_path + skip, path.data(), path.size());
    // The length ends with the name. In the abstract namespace every counted byte belongs to the
    // name, so passing the whole structure would address a different socket.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + skip + path.size());
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock.ok()) return lastError("socket");
    // The socket is non-blocking, so a listener whose queue is full gives an error at once instead
    // of a wait.
    if (retryOnEintr([&] { return ::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), size); }) != 0)
        return lastError("connect", (abstractName ? "@" : "") + path);
    return sock;
}

Result<std::pair<Fd, Fd>> socketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return lastError("socketpair");
    return std::pair{Fd(fds[0]), Fd(fds[1])};
}

namespace {

bool nothingNow(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

Result<std::size_t> sendSome(FdRef sock, std::string_view data, FdRef passFd) {
    // iovec has no const form; sendmsg only reads from it.
    iovec iov{const_cast<char*>(data.data()), data.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    // The receiver gets a duplicate, and the sender's descriptor stays open. On a stream socket it
    // needs at least one byte of data to travel with.
    if (passFd.ok()) {
        const int pass = passFd.get();
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &pass, sizeof(int));
    }
    const ssize_t n = retryOnEintr([&] { return ::sendmsg(sock.get(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (n >= 0) return static_cast<std::size_t>(n);
    // 0 means that nothing could be sent now, and `passFd` has not gone out either.
    if (nothingNow(errno)) return std::size_t{0};
    return lastError("sendmsg");
}

Status sendAll(FdRef sock, std::string_view data, FdRef passFd) {
    while (!data.empty()) {
        const Result<std::size_t> n = sendSome(sock, data, passFd);
        if (!n.ok()) return n.failure();
        // The socket is full: wait, without a limit, until it takes data. The descriptor goes
        // along with the next attempt.
        if (*n == 0) {
            pollfd p{sock.get(), POLLOUT, 0};
            if (const Result<bool> ready = pollFor(&p, 1, -1); !ready.ok()) return ready.failure();
            continue;
        }
        // The descriptor left with the first bytes taken; passing it again with the rest would
        // give the receiver a second copy.
        passFd = -1;
        data.remove_prefix(*n);
    }
    return {};
}

Result<std::size_t> receiveSome(FdRef sock, std::string& into, std::vector<Fd>& fds, bool wait) {
    char buf[64 * 1024];
    iovec iov{buf, sizeof buf};
    // Room for eight descriptors in one message; the kernel does not deliver those that do not
    // fit.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n =
        retryOnEintr([&] { return ::recvmsg(sock.get(), &msg, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT)); });
    if (n < 0) {
        if (nothingNow(errno)) return std::size_t{0};
        return lastError("recvmsg");
    }
    // Done before the end of stream is looked at, so that each descriptor received has an owner
    // that closes it, even if this returns an error.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // CMSG_LEN(0) is the header alone: with two descriptors 8 bytes remain, and 8 / 4 = 2.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            fds.emplace_back(fd);
        }
    }
    // recvmsg itself gives 0 at the end of the stream. As an error it stays distinct from the 0
    // returned above, which means nothing to read now.
    if (n == 0) return Error(EPIPE, "recvmsg: end of stream");
    into.append(buf, static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
}

// ---------------------------------------------------------------- clocks

namespace {

std::chrono::nanoseconds clockNow(clockid_t id) {
    struct timespec t {};
    ::clock_gettime(id, &t);  // cannot fail for these clocks on Linux
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace

// BOOTTIME goes on counting while the machine is suspended, MONOTONIC does not, and REALTIME can
// jump when the clock is set. The three are read one after another, so they lie slightly apart.
Instant now() { return {clockNow(CLOCK_BOOTTIME), clockNow(CLOCK_MONOTONIC), clockNow(CLOCK_REALTIME)}; }

Result<Fd> newBootTimer() {
    Fd fd(::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!fd.ok()) return lastError("timerfd_create CLOCK_BOOTTIME");
    return fd;
}

Status armBootTimer(FdRef timer, std::optional<std::chrono::nanoseconds> at) {
    // `at` is a point on CLOCK_BOOTTIME, as now() reads it, and not a span from now. Without a
    // value the zeroed spec disarms the timer.
    struct itimerspec spec {};
    if (at) {
        // Zero would disarm: a time already passed fires a nanosecond from the clock's start.
        const std::chrono::nanoseconds when = std::max(*at, std::chrono::nanoseconds(1));
        // Split because tv_nsec must stay below a second, or the call fails with EINVAL:
        // 2'500'000'000 gives 2 s and 500'000'000 ns.
        spec.it_value.tv_sec = static_cast<time_t>(when.count() / 1'000'000'000);
        spec.it_value.tv_nsec = static_cast<long>(when.count() % 1'000'000'000);
    }
    if (::timerfd_settime(timer.get(), TFD_TIMER_ABSTIME, &spec, nullptr) != 0) return lastError("timerfd_settime");
    return {};
}

void clearBootTimer(FdRef timer) {
    // A timerfd is read as one 8-byte count, and reading resets it. Until then the descriptor
    // stays readable, and a poll on it would return at once each time.
    std::uint64_t expirations = 0;
    (void)::read(timer.get(), &expirations, sizeof expirations);  // EAGAIN: nothing to clear
}

}  // namespace zemlok::sys
