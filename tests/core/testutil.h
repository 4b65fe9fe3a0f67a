// SPDX-License-Identifier: MIT
// Helpers for the core tests: private temporary directories with real
// entries of every kind, and reading what the probe recorded.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "helper/start.h"

namespace zt {

// The test process's lookout: its calls run on lanes of this process. Made
// once and never destroyed, since its lanes' threads may outlive main.
inline zemlok::lookout::Lookout& lookout() {
    static zemlok::lookout::Lookout* const one = zemlok::helper::localLookout().release();
    return *one;
}

namespace fs = std::filesystem;

// A private directory (mkdtemp, mode 0700), removed with its content.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "zemlok-test-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = fs::canonical(tmpl).string();
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << content;
        if (!f) throw std::runtime_error("cannot write " + path);
    }
    ::chmod(path.c_str(), mode);
}

// The content of a regular file, or nullopt when there is no such entry.
inline std::optional<std::string> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// lstat: whether an entry of that name exists at all (links not followed).
inline bool entryExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

inline mode_t entryType(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// The names in a directory.
inline std::set<std::string> listDir(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Entry kinds the tests place at a name.
enum class Make { File, ReadOnly, Dir, InSubdir, Fifo, Socket, LinkToFile, LinkToDir, Dangling };

// Creates `name` in `dir` as `kind`; link targets live in `outside`.
inline void make(const std::string& dir, const std::string& name, Make kind, const std::string& outside) {
    const std::string p = dir + "/" + name;
    bool ok = true;
    switch (kind) {
        case Make::File: writeFile(p, "x"); break;
        case Make::ReadOnly: writeFile(p, "x", 0444); break;
        case Make::Dir: ok = ::mkdir(p.c_str(), 0755) == 0; break;
        case Make::InSubdir:
            ::mkdir((dir + "/sub").c_str(), 0755);
            writeFile(dir + "/sub/" + name, "x");
            break;
        case Make::Fifo: ok = ::mkfifo(p.c_str(), 0644) == 0; break;
        case Make::Socket: {
            const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            ok = s >= 0 && p.size() < sizeof a.sun_path;
            if (ok) {
                std::strcpy(a.sun_path, p.c_str());
                ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            }
            if (s >= 0) ::close(s);
            break;
        }
        case Make::LinkToFile:
            writeFile(outside + "/target.txt", "x");
            ok = ::symlink((outside + "/target.txt").c_str(), p.c_str()) == 0;
            break;
        case Make::LinkToDir:
            ::mkdir((outside + "/targetdir").c_str(), 0755);
            ok = ::symlink((outside + "/targetdir").c_str(), p.c_str()) == 0;
            break;
        case Make::Dangling: ok = ::symlink((outside + "/nothing-here").c_str(), p.c_str()) == 0; break;
    }
    if (!ok) throw std::runtime_error("cannot make " + p);
}

// Runs `body` in a child as the unprivileged uid 65534 over a directory it
// owns; the child's exit status is the number of failed checks (-1: could
// not drop privileges).
inline int asNobody(const std::string& dir, const std::function<int()>& body) {
    if (::chown(dir.c_str(), 65534, 65534) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(255);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? (WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status)) : 100;
}

// What the probe recorded: key -> values in order ("arg", "fd", "cwd", ...).
using Record = std::map<std::string, std::vector<std::string>>;

// Waits (up to 10 s) for the probe's record in `dir`.
inline std::optional<Record> waitForProbe(const std::string& dir) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::optional<std::string> text;
    while (!(text = readFile(dir + "/probe.out")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!text) return std::nullopt;
    Record r;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) r[line.substr(0, eq)].push_back(line.substr(eq + 1));
    }
    return r;
}

}  // namespace zt
