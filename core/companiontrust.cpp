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

// Resolves `path` relative to the directory `start` (from "/" where it is
// absolute) without ever following a link by name: each entry is opened
// itself (O_PATH|O_NOFOLLOW), a link's owner is checked on its descriptor and
// its text read through that same descriptor, so no entry swapped in
// meanwhile takes part. Every link on the way must be ours or root's, and at
// most kMaxLinks are followed. False with `why` otherwise.
bool resolve(sys::FdRef start, std::string_view path, Resolved& out, std::string& why) {
    std::vector<std::string> pending;
    pushComponents(pending, path);
    sys::Fd cur = path.starts_with('/') ? sys::openEntry(start, "/") : sys::duplicate(start);
    if (!cur.ok()) {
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
                sys::Fd parent = sys::openEntry(cur, "..");
                const std::optional<sys::FileInfo> curSt = parent.ok() ? sys::infoOf(cur) : std::nullopt;
                const std::optional<sys::FileInfo> parentSt = curSt ? sys::infoOf(parent) : std::nullopt;
                if (!parentSt) {
                    why = errnoText(errno);
                    return false;
                }
                if (othersCanReplace(*parentSt, *curSt)) out.pinned = false;
                cur = std::move(parent);
            }
            if (pending.empty()) {
                why = "not a regular file";
                return false;
            }
            continue;
        }
        sys::Fd next = sys::openEntry(cur, comp);
        if (!next.ok()) {
            const int err = errno;
            why = links == 0 ? errnoText(err)
                             : "its link leads nowhere (" + visible(lastLink) + ": " + errnoText(err) + ")";
            return false;
        }
        const std::optional<sys::FileInfo> st = sys::infoOf(next);
        const std::optional<sys::FileInfo> dirSt = st ? sys::infoOf(cur) : std::nullopt;
        if (!dirSt) {
            why = errnoText(errno);
            return false;
        }
        if (othersCanReplace(*dirSt, *st)) out.pinned = false;
        if (st->kind == sys::Kind::Symlink) {
            if (!trustedOwner(st->owner)) {
                why = (links == 0 ? std::string("it is a link") : "the link " + visible(comp) + " on its way is")
                      + " owned by uid " + std::to_string(st->owner) + ", neither by you nor by root";
                return false;
            }
            if (++links > kMaxLinks) {
                why = "more than " + std::to_string(kMaxLinks) + " links in a row (" + errnoText(ELOOP) + ")";
                return false;
            }
            std::optional<std::string> target = sys::linkText(next, "");
            if (!target) {
                why = errnoText(errno);
                return false;
            }
            if (target->empty()) {
                why = "its link leads nowhere (an empty link)";
                return false;
            }
            if (target->starts_with('/')) cur = sys::openEntry(cur, "/");
            if (!cur.ok()) {
                why = errnoText(errno);
                return false;
            }
            pushComponents(pending, *target);
            lastLink = std::move(*target);
            continue;
        }
        if (!pending.empty()) {
            if (st->kind != sys::Kind::Directory) {
                why = "its link leads nowhere (" + visible(lastLink) + ": " + errnoText(ENOTDIR) + ")";
                return false;
            }
            cur = std::move(next);
            continue;
        }
        out.file = std::move(next);
        out.container = std::move(cur);
        out.name = std::move(comp);
        out.st = *st;
        out.containerSt = *dirSt;
        return true;
    }
    why = "not a regular file";  // a path of "/" and dots only
    return false;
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

// Why a file that an entry names may not run as us, or "" when it may.
std::string judge(const Resolved& r) {
    const sys::FileInfo& st = r.st;
    if (st.kind != sys::Kind::Regular) return "not a regular file";
    if (!trustedOwner(st.owner)) return "owned by uid " + std::to_string(st.owner) + ", neither by you nor by root";
    if ((st.mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
    // A companion runs with the user's rights, never with more.
    if ((st.mode & (S_ISUID | S_ISGID)) != 0) return "set-user-ID or set-group-ID";
    // Another name of the file in a directory others can write may be theirs:
    // a hard link to a program of root's, dropped in under the companion's name.
    if (st.links > 1 && othersCanAddTo(r.containerSt))
        return "it has other hard links and lies in a directory others can write";
    if (!executableByUs(st)) return "not executable";
    return {};
}

// Why a file that lies on a file system mounted noexec cannot run, or "".
std::string noexecReason(sys::FdRef file) {
    const std::optional<std::string> mount = sys::noexecMountOf(file);
    return mount ? "the file system at " + visible(*mount) + " is mounted noexec (no program there may run)" : "";
}

// The kernel's own limit on interpreters of interpreters (BINPRM_MAX_RECURSION).
constexpr int kMaxInterpreters = 4;

// Why the interpreter named after "#!" is not one to start, or "". It runs as
// we do, so it is held to the companion's own rules: every link on its way
// ours or root's, the file ours or root's, writable by no one else, neither
// set-user-ID nor set-group-ID, no other hard link in a directory others can
// write, executable by us, on a file system that lets it run. And because the
// kernel looks its path up again when it starts the script, no entry on that
// path may be one that another account can remove or rename. An interpreter
// that is itself a script is judged the same way, to the kernel's depth.
std::string judgeInterpreter(sys::FdRef dir, const std::string& interpreter, int depth = 1) {
    if (interpreter.empty()) return "no interpreter named after #!";
    // The kernel would look a relative name up in the companion's directory.
    if (!interpreter.starts_with('/'))
        return "interpreter " + visible(interpreter) + " named in its first line is not an absolute path";
    const std::string named = "interpreter " + visible(interpreter) + " named in its first line";
    Resolved r;
    std::string reason;
    if (!resolve(dir, interpreter, r, reason)) {
        if (interpreter.find('\r') != std::string::npos)
            return named + " was not found (\\r: a carriage return; the file has DOS line ends)";
        return named + ": " + reason;
    }
    if (reason = judge(r); !reason.empty()) return named + ": " + reason;
    if (!r.pinned) return named + ": another account can replace an entry on its way";
    if (reason = noexecReason(r.file); !reason.empty()) return named + ": " + reason;
    const sys::Fd file = sys::openToRead(r.container, r.name);
    const std::optional<std::string> head = file.ok() ? sys::readHead(file, 256) : std::nullopt;
    if (!head || !head->starts_with("#!")) return {};  // a binary, or execute-only: the kernel reads it
    if (depth >= kMaxInterpreters) return named + ": its own interpreters are nested too deep";
    if (reason = judgeInterpreter(dir, interpreterOf(*head), depth + 1); !reason.empty()) return named + ": " + reason;
    return {};
}

}  // namespace

sys::Program openCompanion(const sys::Dir& dir, const std::string& dirPath, const std::string& name, std::string* why) {
    const auto refuse = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return sys::Program();
    };
    if (!dir.ok() || name.empty() || name.find('/') != std::string::npos) return refuse(errnoText(EBADF));
    Resolved r;
    std::string reason;
    if (!resolve(dir, name, r, reason)) return refuse(reason);
    if (reason = judge(r); !reason.empty()) return refuse(reason);
    // The kernel would say only "Permission denied".
    if (reason = noexecReason(r.file); !reason.empty()) return refuse(reason);

    // The same file, opened to be read (a regular file: opening it has no
    // effects); an execute-only one runs all the same from the O_PATH one.
    sys::Fd file = sys::openToRead(r.container, r.name);
    if (!file.ok() && errno == EACCES) file = std::move(r.file);
    if (!file.ok()) return refuse(errnoText(errno));
    const std::optional<sys::FileInfo> now = sys::infoOf(file);
    if (!now) return refuse(errnoText(errno));
    if (!sameFile(*now, r.st)) return refuse("it was replaced while it was checked");

    const std::optional<std::string> head = sys::readHead(file, 256);  // fails on O_PATH: then a binary
    const bool script = head && head->starts_with("#!");
    std::string scriptPath;
    if (script) {
        if (reason = judgeInterpreter(dir, interpreterOf(*head)); !reason.empty()) return refuse(reason);
        // The interpreter opens the script again by the path it is given. The
        // real path is given only where it is pinned to this very file (no
        // other account can remove or rename an entry on the way), so that
        // nothing can be swapped in between; elsewhere /dev/fd/N.
        if (dirPath.starts_with('/')) {
            const std::string path = dirPath + "/" + name;
            Resolved byPath;
            std::string ignored;
            if (resolve(dir, path, byPath, ignored) && byPath.pinned && sameFile(byPath.st, *now)) scriptPath = path;
        }
    }
    return sys::Program(std::move(file), *now, script, std::move(scriptPath));
}

}  // namespace zemlok
