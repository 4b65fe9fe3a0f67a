// SPDX-License-Identifier: MIT
// A FUSE file system for the tests whose lookups stall on demand:
//   zemlok_stallfs FLAG MOUNTPOINT [FUSE options...]
// The root holds "file" (a regular file) and "dir" (a directory). While the
// file FLAG exists, every lookup of either waits until FLAG is removed,
// like a network share that stopped answering; each stalled call says so on
// stderr. Nothing is cached in the kernel, so every stat reaches this daemon.
#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const char* flag = nullptr;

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
    const bool isFile = std::strcmp(path, "/file") == 0;
    if (!isFile && std::strcmp(path, "/dir") != 0) return -ENOENT;
    stallWhileFlagged(path);
    st->st_mode = isFile ? (S_IFREG | 0644) : (S_IFDIR | 0755);
    st->st_nlink = isFile ? 1 : 2;
    return 0;
}

int readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return std::strcmp(path, "/dir") == 0 ? 0 : -ENOENT;
    for (const char* n : {".", "..", "file", "dir"}) fill(buf, n, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FLAG MOUNTPOINT [FUSE options...]\n", argv[0]);
        return 2;
    }
    flag = argv[1];
    std::vector<char*> args = {argv[0]};
    args.insert(args.end(), argv + 2, argv + argc);
    fuse_operations ops{};
    ops.init = init;
    ops.getattr = getattr;
    ops.readdir = readdir;
    return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
