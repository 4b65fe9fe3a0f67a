// SPDX-License-Identifier: MIT
// without_timerfd COMMAND [ARG...]: runs COMMAND where timerfd_create fails
// with EPERM, as in a sandbox whose system-call filter does not allow it;
// COMMAND and every process it starts inherit the filter. Exits 1 (and
// runs nothing) when the filter cannot be set or does not take, so that a
// test run through it never passes on the path it meant to rule out.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "without_timerfd: no audit architecture known for this machine"
#endif

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COMMAND [ARG...]\n", argv[0]);
        return 2;
    }
    sock_filter program[] = {
        // Another architecture's calls (a 32-bit ABI) are not this number: let them be.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_timerfd_create, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        std::fprintf(stderr, "without_timerfd: cannot set the filter: %s\n", std::strerror(errno));
        return 1;
    }
    if (const int fd = timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC); fd >= 0 || errno != EPERM) {
        std::fprintf(stderr, "without_timerfd: the filter did not take (timerfd_create gave %d)\n", fd);
        return 1;
    }
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "without_timerfd: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
