// The one narrow door to POSIX for the core: directory descriptors, lookups
// and classification of entries, the safe write and remove of signal files,
// the detached start of a companion, and the current directory. The other
// core files hold the rules; this file holds every system call.
//
// Nothing here follows a symlink when writing or removing, opens anything but
// a directory or a regular file, or blocks on a FIFO. Names are bytes.
#pragma once

#include <functional>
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

// Every name in `dir` that passes `nameTest` and counts as anyNonDirectory
// counts it, in directory order. Empty for an unreadable or vanished directory.
std::vector<std::string> nonDirectoryNames(const std::string& dir,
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

}  // namespace zemlok::sys
