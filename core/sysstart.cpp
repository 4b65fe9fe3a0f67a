// SPDX-License-Identifier: MIT
// The detached start of a program (see sys.h): a double fork, the child set
// up with async-signal-safe calls only, and the exec's outcome carried back
// over a close-on-exec pipe.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "sys.h"
#include "sysretry.h"

namespace zemlok::sys {

using detail::lastError;
using detail::retryOnEintr;

Program::Program(Fd file, const FileInfo& info, bool script)
    : fd_(std::move(file)),
      script_(script),
      identity_(std::to_string(info.device) + ':' + std::to_string(info.inode) + ':' + std::to_string(info.size) + ':'
                + std::to_string(info.changed.time_since_epoch().count())),
      sinceChange_(std::chrono::system_clock::now() - info.changed) {}

// ---------------------------------------------------------------- sealed copy

namespace {

// Copies all of `from` to `to` (both from their start); EFBIG beyond `limit`.
Status copyAll(int from, int to, std::size_t limit) {
    char buf[65536];
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = retryOnEintr([&] { return ::pread(from, buf, sizeof buf, static_cast<off_t>(total)); });
        if (n < 0) return lastError("pread");
        if (n == 0) return {};
        total += static_cast<std::size_t>(n);
        if (total > limit) return Error(EFBIG, "copy");
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = retryOnEintr([&] { return ::write(to, buf + done, static_cast<std::size_t>(n - done)); });
            if (w < 0) return lastError("write", "memfd");
            done += w;
        }
    }
}

int makeMemfd(const std::string& name) {
    const unsigned flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
#ifdef MFD_EXEC
    // Where the system's default is a memfd that may not run, ask for one that may.
    const int fd = ::memfd_create(name.c_str(), flags | MFD_EXEC);
    if (fd >= 0 || errno != EINVAL) return fd;
#endif
    return ::memfd_create(name.c_str(), flags);
}

}  // namespace

Result<Fd> sealedCopy(FdRef file, const std::string& name, std::size_t limit) {
    if (!file.ok()) return Error(EBADF, "copy " + name);
    // The lease's break would be signalled with SIGIO, whose default ends
    // the process; SIGURG's is to ignore it.
    if (::fcntl(file.get(), F_SETSIG, SIGURG) != 0) return lastError("fcntl F_SETSIG", name);
    bool leased = ::fcntl(file.get(), F_SETLEASE, F_RDLCK) == 0;
    if (!leased && errno == EAGAIN) return Error(ETXTBSY, "copy " + name);
    // EACCES (another owner's file) or EINVAL (no leases there): untold.
    Fd copy(makeMemfd(name));
    Status copied = copy.ok() ? copyAll(file.get(), copy.get(), limit) : lastError("memfd_create", name);
    if (copied.ok() && ::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        copied = lastError("fcntl F_ADD_SEALS", name);
    if (leased) (void)::fcntl(file.get(), F_SETLEASE, F_UNLCK);
    if (!copied.ok()) return copied.failure();
    return copy;
}

// ---------------------------------------------------------------- start

namespace {

// Below: only async-signal-safe calls (the caller may have other threads).

[[noreturn]] void reportAndExit(int errPipe, int err) {
    (void)retryOnEintr([&] { return ::write(errPipe, &err, sizeof err); });
    ::_exit(127);
}

// Moves `fd` above 2 (close-on-exec), so that 0 to 2 can be set freely.
int liftAbove2(int fd, int errPipe) {
    if (fd >= 3) return fd;
    const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (lifted < 0) reportAndExit(errPipe, errno);
    ::close(fd);
    return lifted;
}

struct ChildPlan {
    int errPipe, devNull, dirFd, programFd;
    bool script;
    char* const* args;
    char* const* env;
    long maxFd;
};

[[noreturn]] void runCompanion(ChildPlan p) {
    if (::setsid() < 0) reportAndExit(p.errPipe, errno);
    if (::fchdir(p.dirFd) < 0) reportAndExit(p.errPipe, errno);
    if (p.dirFd < 3) ::close(p.dirFd);  // close-on-exec anyway; frees its low slot
    p.errPipe = liftAbove2(p.errPipe, p.errPipe);
    p.devNull = liftAbove2(p.devNull, p.errPipe);
    // Our copy of the program's descriptor: the parent still holds its own.
    const int programFd = ::fcntl(p.programFd, F_DUPFD_CLOEXEC, 3);
    if (programFd < 0) reportAndExit(p.errPipe, errno);
    if (::dup2(p.devNull, 0) < 0) reportAndExit(p.errPipe, errno);
    for (int fd = 1; fd <= 2; ++fd)  // closed in us: give the companion /dev/null
        if (::fcntl(fd, F_GETFD) < 0 && ::dup2(p.devNull, fd) < 0) reportAndExit(p.errPipe, errno);

    // Default dispositions and an empty mask, whatever the caller had.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // Nothing of ours beyond 0..2 survives the exec; the error pipe (already
    // close-on-exec) stays open until then.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        for (long fd = 3; fd < p.maxFd; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    // A script's interpreter opens it again as /dev/fd/N: that descriptor stays.
    if (p.script && ::fcntl(programFd, F_SETFD, 0) < 0) reportAndExit(p.errPipe, errno);

    ::execveat(programFd, "", p.args, p.env, AT_EMPTY_PATH);
    reportAndExit(p.errPipe, errno);
}

long descriptorLimit() {
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > (1L << 20))
        return 1L << 20;
    return static_cast<long>(rl.rlim_cur);
}

}  // namespace

std::vector<std::string> ourEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    return env;
}

Status startDetached(FdRef cwd, const Program& program, const std::vector<std::string>& argv) {
    return startDetached(cwd, program, argv, ourEnvironment());
}

Status startDetached(FdRef cwd, const Program& program, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env) {
    if (!cwd.ok()) return Error(EBADF, "start: no directory");
    if (!program.ok()) return Error(EBADF, "start: no program");
    if (argv.empty()) return Error(EINVAL, "start: no argv[0]");
    const std::string name = argv.front();

    // Everything the children need is prepared here: after fork they may
    // only make async-signal-safe calls.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const int devNull = retryOnEintr([] { return ::open("/dev/null", O_RDWR | O_NOCTTY | O_CLOEXEC); });
    if (devNull < 0) return lastError("open", "/dev/null");
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        const Error err = lastError("pipe2");
        ::close(devNull);
        return err;
    }
    const ChildPlan plan{errPipe[1],      devNull,     cwd.get(),   program.fd_.get(),
                         program.script_, args.data(), envp.data(), descriptorLimit()};

    // No handler of ours may run in the children.
    sigset_t all, old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(errPipe[0]);
        const pid_t grandchild = ::fork();
        if (grandchild < 0) reportAndExit(errPipe[1], errno);
        if (grandchild > 0) ::_exit(0);  // the companion is orphaned, not ours
        runCompanion(plan);
    }
    const int forkErr = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(errPipe[1]);
    ::close(devNull);
    if (child < 0) {
        ::close(errPipe[0]);
        return Error(forkErr, "fork");
    }

    // The intermediate child ends as soon as it has forked: reaped first, so
    // that it is not left a zombie for as long as the exec takes.
    int status = 0;
    (void)retryOnEintr([&] { return ::waitpid(child, &status, 0); });

    // End of file: the exec succeeded (the pipe closed on exec). An int: the
    // errno of the step that failed.
    int err = 0;
    const ssize_t got = retryOnEintr([&] { return ::read(errPipe[0], &err, sizeof err); });
    const int readErr = errno;
    ::close(errPipe[0]);
    if (got < 0) return Error(readErr, "start " + name + ": read the child's report");
    if (got == 0) return {};
    if (got != static_cast<ssize_t>(sizeof err) || err == 0) err = EIO;
    return Error(err, "start " + name);
}

}  // namespace zemlok::sys
