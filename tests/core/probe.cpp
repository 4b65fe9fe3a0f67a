// SPDX-License-Identifier: MIT
// Stand-in companion for the tests: records what it was started with into
// "probe.out" in its working directory (written aside, then renamed, so a
// reader never sees half a record), then ends.
//   arg=<each argv element>  cwd=<getcwd>  fd=<each open descriptor>
//   pid=, sid=, stdin=<target of descriptor 0>
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    std::string out;
    for (int i = 0; i < argc; ++i) out += "arg=" + std::string(argv[i]) + "\n";

    char cwd[PATH_MAX];
    out += "cwd=" + std::string(getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";

    // Descriptors first, before anything of our own is opened (the listing's
    // own descriptor is left out).
    if (DIR* d = opendir("/proc/self/fd")) {
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            if (std::atoi(e->d_name) == dirfd(d)) continue;
            out += "fd=" + std::string(e->d_name) + "\n";
        }
        closedir(d);
    }
    out += "pid=" + std::to_string(getpid()) + "\n";
    out += "sid=" + std::to_string(getsid(0)) + "\n";
    char target[PATH_MAX];
    const ssize_t n = readlink("/proc/self/fd/0", target, sizeof target - 1);
    out += "stdin=" + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0) + "\n";

    FILE* f = std::fopen("probe.out.part", "w");
    if (!f) return 1;
    std::fputs(out.c_str(), f);
    if (std::fclose(f) != 0) return 1;
    return std::rename("probe.out.part", "probe.out") == 0 ? 0 : 1;
}
