// SPDX-License-Identifier: MIT
#include "workdirname.h"

#include <cerrno>
#include <string_view>

#include "ascii.h"
#include "sys.h"

namespace zemlok {

namespace {

// The directory a companion instance was started for, once that directory
// has been deleted (the process can no longer ask for its current
// directory's path): a hand-over starts it as "<directory>/<companion>", and
// a script companion that runs zemlok passes on the starter's $PWD. Only the
// starter, never the directory's content, gives the path; the directory
// found there is adopted only when it has the deleted one's owner. "" when
// neither names one.
std::string pathStartedFor(const Names& names) {
    const std::string argv0 = sys::invocationName();
    const std::size_t slash = argv0.rfind('/');
    if (!argv0.empty() && argv0.front() == '/'
        && equalIgnoringAsciiCase(std::string_view(argv0).substr(slash + 1), names.progName + ".Exe"))
        return slash == 0 ? "/" : argv0.substr(0, slash);
    const std::string pwd = sys::environmentValue("PWD");
    return !pwd.empty() && pwd.front() == '/' ? pwd : std::string();
}

}  // namespace

sys::Result<Names> firstShowDerivation(const std::string& arg) {
    const sys::Result<std::string> cwd = sys::currentDir();
    if (cwd.ok()) return deriveNames(arg, *cwd);
    if (cwd.error() == ENOENT) {
        const std::string path = pathStartedFor(deriveNames(arg, "/"));
        if (!path.empty()) return deriveNames(arg, path);
    }
    return cwd.failure();
}

}  // namespace zemlok
