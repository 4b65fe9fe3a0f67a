// SPDX-License-Identifier: MIT
#include "busknock.h"

#include <cerrno>
#include <vector>

namespace zemlok::bus {

namespace {

// How long to wait before knocking again at a daemon whose queue of
// connections is full: it takes no calls either.
constexpr int kFullQueueRetryMs = 250;

// Takes either case, so %2F and %2f decode alike; -1 marks a character that is no hex digit, for
// the caller to refuse.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A value of an address with its %XX escapes undone; nullopt if one is broken.
std::optional<std::string> unescaped(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        // Both digits must lie inside the value: "%4" has size 2, so at i = 0 the test 2 >= 2
        // refuses it before anything past the end is read.
        if (i + 2 >= value.size()) return std::nullopt;
        const int high = hexDigit(value[i + 1]);
        const int low = hexDigit(value[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // For "%2f" this is 2 * 16 + 15 = 47, a slash. The loop's own ++i passes the '%', the += 2
        // below the two digits.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// One "unix:key=value,..." entry; nullopt for another transport.
std::optional<Endpoint> unixEntry(std::string_view entry) {
    constexpr std::string_view prefix = "unix:";
    if (entry.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = entry.substr(prefix.size());
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view pair = rest.substr(0, comma);
        // Without the npos case, npos + 1 would wrap to 0 and the last pair would be parsed again
        // forever.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = pair.substr(0, eq);
        // Other keys are passed over, so "unix:guid=ab,path=/run/bus" still yields /run/bus.
        if (key != "path" && key != "abstract") continue;
        std::optional<std::string> path = unescaped(pair.substr(eq + 1));
        // The first path or abstract key settles the entry: with a broken escape or an empty value
        // the whole entry is dropped, and localEndpoint goes on to the next alternative.
        if (!path || path->empty()) return std::nullopt;
        return Endpoint{std::move(*path), key == "abstract"};
    }
    return std::nullopt;
}

}  // namespace

std::optional<Endpoint> localEndpoint(std::string_view address) {
    while (!address.empty()) {
        const std::size_t semicolon = address.find(';');
        if (std::optional<Endpoint> at = unixEntry(address.substr(0, semicolon))) return at;
        // This was the last alternative; npos + 1 would wrap to 0, remove nothing and loop
        // forever.
        if (semicolon == std::string_view::npos) break;
        address.remove_prefix(semicolon + 1);
    }
    return std::nullopt;
}

std::string addressValue(std::string_view value) {
    static const char* const hex = "0123456789abcdef";
    std::string out;
    for (const char c : value) {
        // Where char is signed, a byte from 0x80 up would be negative and index before the start
        // of hex; as unsigned, 0xe9 gives 14 and 9, written "%e9".
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain || std::string_view("-_/.\\*").find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

std::string userBusAddress(const std::string& runtimeDir) {
    if (runtimeDir.empty()) return {};
    const sys::Result<sys::Dir> dir = sys::Dir::open(runtimeDir);
    if (!dir.ok()) return {};
    const sys::Result<sys::Fd> entry = sys::openEntry(*dir, "bus");
    if (!entry.ok()) return {};
    const sys::Result<sys::FileInfo> info = sys::infoOf(*entry);
    if (!info.ok() || info->kind != sys::Kind::Other || info->owner != sys::effectiveUser()) return {};
    return "unix:path=" + addressValue(runtimeDir + "/bus");
}

sys::Result<bool> knock(const Endpoint& at, sys::FdRef stop) {
    for (;;) {
        sys::Result<sys::Fd> sock = sys::connectLocal(at.path, at.abstractName);
        // A local socket's connect reports EAGAIN when the listener's queue is full. The wait on
        // stop doubles as the pause, so a stop request ends it early; otherwise a new socket is
        // tried.
        if (sock.error() == EAGAIN) {
            const sys::Result<bool> stopped = sys::waitIo(stop, false, kFullQueueRetryMs);
            if (!stopped.ok()) return stopped.failure();
            if (*stopped) return false;
            continue;
        }
        if (!sock.ok()) return sock.failure();
        // The NUL every client sends first, then AUTH with no mechanism named:
        // the daemon replies with the ones it takes, and nothing else happens.
        constexpr std::string_view hello("\0AUTH\r\n", 7);
        // The explicit length 7 keeps the leading NUL, where a plain C string would end.
        if (const sys::Status sent = sys::sendAll(*sock, hello); !sent.ok()) return sent.failure();
        // No time limit applies here: with a daemon that never replies, the caller has to make
        // stop readable to get out.
        const sys::Result<bool> replied = sys::waitUnlessStopped(*sock, stop);
        if (!replied.ok()) return replied.failure();
        if (!*replied) return false;
        std::string reply;
        std::vector<sys::Fd> fds;
        if (const sys::Result<std::size_t> got = sys::receiveSome(*sock, reply, fds, false); !got.ok())
            return got.failure();  // hung up without a word
        // The reply's text is not examined, since any bytes at all show that the daemon is serving
        // its socket.
        return true;
    }
}

}  // namespace zemlok::bus
