// SPDX-License-Identifier: MIT
#include "companiontrust.h"

#include <sys/stat.h>  // the mode bits' names only: every call goes through the door

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zemlok {

namespace {

// The kernel's own limit on links followed in one lookup (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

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

bool trustedOwner(unsigned uid) { return uid == sys::effectiveUser() || uid == 0; }

// Whether an account other than ours or root's may add entries to the
// directory: its owner may (it can change the modes), and so may its group
// and others where the mode lets them (a POSIX ACL that grants more shows in
// the group bits).
bool othersCanAddTo(const sys::FileInfo& dir) {
    return !trustedOwner(dir.owner) || (dir.mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Whether such an account may remove or rename `entry` in `dir`: where it
// may add entries, unless the sticky bit keeps it off an entry of ours or root's.
bool othersCanReplace(const sys::FileInfo& dir, const sys::FileInfo& entry) {
    if (!othersCanAddTo(dir)) return false;
    return !(trustedOwner(dir.owner) && (dir.mode & S_ISVTX) != 0 && trustedOwner(entry.owner));
}

bool sameFile(const sys::FileInfo& a, const sys::FileInfo& b) { return a.device == b.device && a.inode == b.inode; }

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
    sys::Fd file;       // O_PATH: what the path names, never a link
    sys::Fd container;  // O_PATH: the directory its last entry is in
    std::string name;   // that entry
    sys::FileInfo st;   // of file
    sys::FileInfo containerSt;
    // No entry looked up on the way could be removed or renamed by an
    // account other than ours or root's: the path names this file for as
    // long as only we and root change things.
    bool pinned = true;
};

// A refusal that the trust rule decided on (`code` for the record); its
// message is `reason` word for word.
sys::Error refusal(int code, std::string reason) { return sys::Error::because(code, std::move(reason)); }

// A failed call's errno as the reason, in the words of the errno alone.
sys::Error failed(int code) { return refusal(code, errnoText(code)); }

// Resolves `path` relative to the directory `start` (from "/" where it is
// absolute) without ever following a link by name: each entry is opened
// itself (O_PATH|O_NOFOLLOW), a link's owner is checked on its descriptor and
// its text read through that same descriptor, so no entry swapped in
// meanwhile takes part. Every link on the way must be ours or root's, and at
// most kMaxLinks are followed. Fails with the reason otherwise.
sys::Result<Resolved> resolve(sys::FdRef start, std::string_view path) {
    Resolved out;
    std::vector<std::string> pending;
    pushComponents(pending, path);
    sys::Result<sys::Fd> first = path.starts_with('/') ? sys::openEntry(start, "/") : sys::duplicate(start);
    if (!first.ok()) return failed(first.error());
    sys::Fd cur = std::move(first).value();
    int links = 0;
    std::string lastLink;  // the text of the last link followed, for messages
    while (!pending.empty()) {
        std::string comp = std::move(pending.back());
        pending.pop_back();
        if (comp == "." || comp == "..") {
            // "..": the parent of the directory held, as the kernel goes up;
            // whoever may move that directory decides where it leads.
            if (comp == "..") {
                sys::Result<sys::Fd> parent = sys::openEntry(cur, "..");
                if (!parent.ok()) return failed(parent.error());
                const sys::Result<sys::FileInfo> curSt = sys::infoOf(cur);
                if (!curSt.ok()) return failed(curSt.error());
                const sys::Result<sys::FileInfo> parentSt = sys::infoOf(*parent);
                if (!parentSt.ok()) return failed(parentSt.error());
                if (othersCanReplace(*parentSt, *curSt)) out.pinned = false;
                cur = std::move(parent).value();
            }
            if (pending.empty()) return refusal(EACCES, "not a regular file");
            continue;
        }
        sys::Result<sys::Fd> opened = sys::openEntry(cur, comp);
        if (!opened.ok()) {
            const int err = opened.error();
            if (links == 0) return failed(err);
            return refusal(err, "its link leads nowhere (" + visible(lastLink) + ": " + errnoText(err) + ")");
        }
        sys::Fd next = std::move(opened).value();
        const sys::Result<sys::FileInfo> st = sys::infoOf(next);
        if (!st.ok()) return failed(st.error());
        const sys::Result<sys::FileInfo> dirSt = sys::infoOf(cur);
        if (!dirSt.ok()) return failed(dirSt.error());
        if (othersCanReplace(*dirSt, *st)) out.pinned = false;
        if (st->kind == sys::Kind::Symlink) {
            if (!trustedOwner(st->owner))
                return refusal(
                    EACCES, (links == 0 ? std::string("it is a link") : "the link " + visible(comp) + " on its way is")
                                + " owned by uid " + std::to_string(st->owner) + ", neither by you nor by root");
            if (++links > kMaxLinks)
                return refusal(ELOOP,
                               "more than " + std::to_string(kMaxLinks) + " links in a row (" + errnoText(ELOOP) + ")");
            sys::Result<std::string> target = sys::linkText(next, "");
            if (!target.ok()) return failed(target.error());
            if (target->empty()) return refusal(ENOENT, "its link leads nowhere (an empty link)");
            if (target->starts_with('/')) {
                sys::Result<sys::Fd> root = sys::openEntry(cur, "/");
                if (!root.ok()) return failed(root.error());
                cur = std::move(root).value();
            }
            pushComponents(pending, *target);
            lastLink = std::move(target).value();
            continue;
        }
        if (!pending.empty()) {
            if (st->kind != sys::Kind::Directory)
                return refusal(ENOTDIR,
                               "its link leads nowhere (" + visible(lastLink) + ": " + errnoText(ENOTDIR) + ")");
            cur = std::move(next);
            continue;
        }
        out.file = std::move(next);
        out.container = std::move(cur);
        out.name = std::move(comp);
        out.st = *st;
        out.containerSt = *dirSt;
        return out;
    }
    return refusal(EACCES, "not a regular file");  // a path of "/" and dots only
}

// What execve will check of the mode bits, decided before anything is written.
bool executableByUs(const sys::FileInfo& st) {
    if (sys::effectiveUser() == 0) return (st.mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    if (st.owner == sys::effectiveUser()) return (st.mode & S_IXUSR) != 0;
    if (sys::inOurGroups(st.group)) return (st.mode & S_IXGRP) != 0;
    return (st.mode & S_IXOTH) != 0;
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

// Whether a file that an entry names may run as us; the reason when not.
sys::Status judge(const Resolved& r) {
    const sys::FileInfo& st = r.st;
    if (st.kind != sys::Kind::Regular) return refusal(EACCES, "not a regular file");
    if (!trustedOwner(st.owner))
        return refusal(EPERM, "owned by uid " + std::to_string(st.owner) + ", neither by you nor by root");
    if ((st.mode & (S_IWGRP | S_IWOTH)) != 0) return refusal(EPERM, "writable by group or others");
    // A companion runs with the user's rights, never with more.
    if ((st.mode & (S_ISUID | S_ISGID)) != 0) return refusal(EPERM, "set-user-ID or set-group-ID");
    // Another name of the file in a directory others can write may be theirs:
    // a hard link to a program of root's, dropped in under the companion's name.
    if (st.links > 1 && othersCanAddTo(r.containerSt))
        return refusal(EPERM, "it has other hard links and lies in a directory others can write");
    if (!executableByUs(st)) return refusal(EACCES, "not executable");
    return {};
}

// Whether the file lies on a file system that lets programs run; the mount
// named when not.
sys::Status onRunnableMount(sys::FdRef file) {
    const std::optional<std::string> mount = sys::noexecMountOf(file);
    if (!mount) return {};
    return refusal(EACCES, "the file system at " + visible(*mount) + " is mounted noexec (no program there may run)");
}

// The refusal `inner` of the interpreter `named`, said of it.
sys::Error ofInterpreter(const std::string& named, const sys::Status& inner) {
    return refusal(inner.error(), named + ": " + inner.message());
}

// The largest script copied to memory for a start.
constexpr std::size_t kMaxScript = std::size_t{16} << 20;

// The kernel's own limit on interpreters of interpreters (BINPRM_MAX_RECURSION).
constexpr int kMaxInterpreters = 4;

// Whether the interpreter named after "#!" is one to start; the reason when
// not. It runs as we do, so it is held to the companion's own rules: every
// link on its way ours or root's, the file ours or root's, writable by no one
// else, neither set-user-ID nor set-group-ID, no other hard link in a
// directory others can write, executable by us, on a file system that lets it
// run. And because the kernel looks its path up again when it starts the
// script, no entry on that path may be one that another account can remove
// or rename. An interpreter that is itself a script is judged the same way,
// to the kernel's depth.
sys::Status judgeInterpreter(sys::FdRef dir, const std::string& interpreter, int depth = 1) {
    if (interpreter.empty()) return refusal(ENOENT, "no interpreter named after #!");
    // The kernel would look a relative name up in the companion's directory.
    if (!interpreter.starts_with('/'))
        return refusal(EACCES,
                       "interpreter " + visible(interpreter) + " named in its first line is not an absolute path");
    const std::string named = "interpreter " + visible(interpreter) + " named in its first line";
    const sys::Result<Resolved> resolved = resolve(dir, interpreter);
    if (!resolved.ok()) {
        if (interpreter.find('\r') != std::string::npos)
            return refusal(resolved.error(),
                           named + " was not found (\\r: a carriage return; the file has DOS line ends)");
        return refusal(resolved.error(), named + ": " + resolved.message());
    }
    const Resolved& r = *resolved;
    if (const sys::Status judged = judge(r); !judged.ok()) return ofInterpreter(named, judged);
    if (!r.pinned) return refusal(EPERM, named + ": another account can replace an entry on its way");
    if (const sys::Status mount = onRunnableMount(r.file); !mount.ok()) return ofInterpreter(named, mount);
    const sys::Result<sys::Fd> file = sys::openToRead(r.container, r.name);
    const sys::Result<std::string> head = file.ok() ? sys::readHead(*file, 256) : file.failure();
    if (!head.ok() || !head->starts_with("#!")) return {};  // a binary, or execute-only: the kernel reads it
    if (depth >= kMaxInterpreters) return refusal(ELOOP, named + ": its own interpreters are nested too deep");
    if (const sys::Status inner = judgeInterpreter(dir, interpreterOf(*head), depth + 1); !inner.ok())
        return ofInterpreter(named, inner);
    return {};
}

}  // namespace

sys::Result<sys::Program> openCompanion(const sys::Dir& dir, const std::string& name) {
    if (!dir.ok() || name.empty() || name.find('/') != std::string::npos) return failed(EBADF);
    sys::Result<Resolved> resolved = resolve(dir, name);
    if (!resolved.ok()) return resolved.failure();
    Resolved& r = *resolved;
    if (const sys::Status judged = judge(r); !judged.ok()) return judged.failure();
    // The kernel would say only "Permission denied".
    if (const sys::Status mount = onRunnableMount(r.file); !mount.ok()) return mount.failure();

    // The same file, opened to be read (a regular file: opening it has no
    // effects); an execute-only one runs all the same from the O_PATH one.
    sys::Result<sys::Fd> opened = sys::openToRead(r.container, r.name);
    if (!opened.ok() && opened.error() == EACCES) opened = std::move(r.file);
    if (!opened.ok()) return failed(opened.error());
    sys::Fd file = std::move(opened).value();
    const sys::Result<sys::FileInfo> now = sys::infoOf(file);
    if (!now.ok()) return failed(now.error());
    if (!sameFile(*now, r.st)) return refusal(EAGAIN, "it was replaced while it was checked");

    const sys::Result<std::string> head = sys::readHead(file, 256);  // fails on O_PATH: then a binary
    const bool script = head.ok() && head->starts_with("#!");
    if (!script) return sys::Program(std::move(file), *now, false);
    if (const sys::Status interpreter = judgeInterpreter(dir, interpreterOf(*head)); !interpreter.ok())
        return interpreter.failure();
    // Handed over by its path (even as /dev/fd/N of this file, which an
    // interpreter may resolve), the script would have its interpreter look
    // beside it first: for modules in a directory others may write.
    sys::Result<sys::Fd> copy = sys::sealedCopy(file, name, kMaxScript);
    if (copy.ok()) return sys::Program(std::move(copy).value(), *now, true);
    if (copy.error() == ETXTBSY) return refusal(ETXTBSY, "it is still open for writing (" + errnoText(ETXTBSY) + ")");
    if (copy.error() == EFBIG)
        return refusal(EFBIG, "a script is run from a copy in memory, and this one is larger than "
                                  + std::to_string(kMaxScript >> 20) + " MiB");
    return refusal(copy.error(),
                   "a script is run from a copy in memory, which could not be made (" + copy.message() + ")");
}

SearchPath safeSearchPath(std::string_view path) {
    SearchPath out;
    const sys::Result<sys::Fd> anywhere = sys::openEntry(-1, "/");
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t colon = std::min(path.find(':', at), path.size());
        const std::string entry(path.substr(at, colon - at));
        at = colon + 1;
        const auto refuse = [&out, &entry](const std::string& why) {
            out.refused.push_back((entry.empty() ? std::string("\"\"") : visible(entry)) + " (" + why + ")");
        };
        if (entry.empty()) {
            refuse("empty: the working directory");
            continue;
        }
        if (!entry.starts_with('/')) {
            refuse("relative: in the working directory");
            continue;
        }
        if (!anywhere.ok()) continue;
        const sys::Result<Resolved> r = resolve(*anywhere, entry);
        if (!r.ok()) {
            // Missing: nothing to find there now. Anything else is said.
            if (r.error() != ENOENT) refuse(r.message());
            continue;
        }
        if (r->st.kind != sys::Kind::Directory) continue;
        if (othersCanAddTo(r->st))
            refuse("another account can add programs to it");
        else if (!r->pinned)
            refuse("another account can replace an entry on its way");
        else
            out.kept += (out.kept.empty() ? "" : ":") + entry;
    }
    return out;
}

}  // namespace zemlok
