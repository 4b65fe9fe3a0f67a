// SPDX-License-Identifier: MIT
// For sys.cpp and sysstart.cpp only: the one place a call interrupted by a
// signal is made again, and the one way a failed call becomes an Error.
#pragma once

#include <cerrno>
#include <string>

#include "sys.h"

namespace zemlok::sys::detail {

// Calls `call` (a system call returning -1 with errno on failure) until it
// ends otherwise than with EINTR. Async-signal-safe when `call` is: the
// detached start's child uses it too. A call with a deadline recomputes its
// timeout inside `call`, so that a signal never stretches the wait.
template <class Call>
auto retryOnEintr(Call call) {
    for (;;) {
        auto r = call();
        if (!(r < 0 && errno == EINTR)) return r;
    }
}

// The Error of the call that just failed, with errno as it left it.
inline Error lastError(const char* call, const std::string& name = {}) {
    return Error(errno, name.empty() ? std::string(call) : std::string(call) + ' ' + name);
}

}  // namespace zemlok::sys::detail
