// SPDX-License-Identifier: MIT
// A FUSE file system for the tests whose lookups stall on demand:
//   zemlok_stallfs FLAG BACKING MOUNTPOINT [FUSE options...]
// The root holds "file" (a regular file) and "dir", a directory that shows
// the entries of the local directory BACKING as they are there (read-only;
// links are links), as another machine's changes show on a share. While the
// file FLAG exists, every call but a look at the root itself waits until FLAG
// is removed, like a network share that stopped answering; each stalled call
// says so on stderr. Nothing is cached in the kernel, so every call reaches
// this daemon.
#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* flag = nullptr;
std::string backing;

// "/dir/NAME" -> BACKING/NAME; "" for any other path.
std::string underneath(const char* path) {
    if (std::strncmp(path, "/dir/", 5) != 0 || std::strchr(path + 5, '/')) return {};
    return backing + "/" + (path + 5);
}

void stallWhileFlagged(const char* path) {
    if (::access(flag, F_OK) != 0) return;
    std::fprintf(stderr, "stalling %s\n", path);
    std::fflush(stderr);
    while (::access(flag, F_OK) == 0) ::usleep(20000);
}

void* init(fuse_conn_info*, fuse_config* cfg) {
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    return nullptr;
}

int getattr(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 3;
        return 0;
    }
    stallWhileFlagged(path);
    if (const std::string real = underneath(path); !real.empty()) return ::lstat(real.c_str(), st) == 0 ? 0 : -errno;
    const bool isFile = std::strcmp(path, "/file") == 0;
    if (!isFile && std::strcmp(path, "/dir") != 0) return -ENOENT;
    st->st_mode = isFile ? (S_IFREG | 0644) : (S_IFDIR | 0755);
    st->st_nlink = isFile ? 1 : 2;
    return 0;
}

int readlink(const char* path, char* buf, size_t size) {
    stallWhileFlagged(path);
    const std::string real = underneath(path);
    if (real.empty() || size == 0) return -EINVAL;
    const ssize_t n = ::readlink(real.c_str(), buf, size - 1);
    if (n < 0) return -errno;
    buf[n] = '\0';
    return 0;
}

int readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    const auto put = [&](const char* n) { fill(buf, n, nullptr, 0, static_cast<fuse_fill_dir_flags>(0)); };
    if (std::strcmp(path, "/") == 0) {
        for (const char* n : {".", "..", "file", "dir"}) put(n);
        return 0;
    }
    if (std::strcmp(path, "/dir") != 0) return -ENOENT;
    stallWhileFlagged(path);
    DIR* d = ::opendir(backing.c_str());
    if (!d) return -errno;
    while (const dirent* e = ::readdir(d)) put(e->d_name);
    ::closedir(d);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FLAG BACKING MOUNTPOINT [FUSE options...]\n", argv[0]);
        return 2;
    }
    flag = argv[1];
    backing = argv[2];
    std::vector<char*> args = {argv[0]};
    args.insert(args.end(), argv + 3, argv + argc);
    fuse_operations ops{};
    ops.init = init;
    ops.getattr = getattr;
    ops.readdir = readdir;
    ops.readlink = readlink;
    return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
