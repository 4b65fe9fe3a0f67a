// SPDX-License-Identifier: MIT
// Whether a message bus answers, told without the bus library. The knock
// connects to the daemon's socket and opens the authentication; a live
// daemon replies at once with the mechanisms it takes. A stopped or wedged
// one still has its connection accepted (the kernel queues it) and never
// replies, which the bus library would wait on for as long as it lasts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sys.h"

namespace zemlok::bus {

// A local socket a bus listens on.
struct Endpoint {
    std::string path;
    bool abstractName = false;  // a name in the abstract namespace, not a file
    bool operator==(const Endpoint&) const = default;
};

// The first local socket of a D-Bus address ("unix:path=/run/user/1000/bus",
// alternatives separated by ';', values %-escaped); nullopt when it names
// none (tcp:, autolaunch:, an empty or malformed address).
std::optional<Endpoint> localEndpoint(std::string_view address);

// `value` as a D-Bus address carries it: bytes other than [-_/.\\*] and
// ASCII letters and digits %-escaped.
std::string addressValue(std::string_view value);

// The address of the user's own bus, $XDG_RUNTIME_DIR/bus, where the bus
// library looks before its fallback: a socket of this user's; "" when there
// is none.
std::string userBusAddress(const std::string& runtimeDir);

// Knocks at the bus at `at` and waits for its reply until `stop` is readable:
// true when the daemon answered, false when stopped first; an error when
// nothing listens there (no socket, refused, hung up).
sys::Result<bool> knock(const Endpoint& at, sys::FdRef stop);

}  // namespace zemlok::bus
