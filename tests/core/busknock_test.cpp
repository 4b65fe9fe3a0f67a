// SPDX-License-Identifier: MIT
// Knocking at a bus: the local socket an address names, and the three
// answers a knock can get: a reply, nobody there, and silence (a stopped
// daemon), which only the caller's stop ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "busknock.h"

namespace zemlok {
namespace {

using bus::Endpoint;

// Each row gives an address and the endpoint expected from it, whose second value is true for an
// abstract socket. Other keys, such as guid, may stand before or after the one that counts, and an
// entry of another transport is passed over up to the next semicolon. Escapes are undone byte by
// byte: %20 gives a space and %2c a comma. One cut short (%2) or not hexadecimal (%zz) voids the
// address.
TEST(BusAddress, TheFirstLocalSocketWithItsEscapesUndone) {
    struct Case {
        const char* address;
        std::optional<Endpoint> expected;
    };
    const Case cases[] = {
        {"unix:path=/run/user/1000/bus", Endpoint{"/run/user/1000/bus", false}},
        {"unix:abstract=/tmp/dbus-Ab1,guid=0123abcd", Endpoint{"/tmp/dbus-Ab1", true}},
        {"unix:guid=0123abcd,path=/tmp/a%20b%2cc", Endpoint{"/tmp/a b,c", false}},
        {"tcp:host=localhost,port=4;unix:path=/second", Endpoint{"/second", false}},
        {"autolaunch:", std::nullopt},
        {"disabled:", std::nullopt},
        {"", std::nullopt},
        {"unix:tmpdir=/tmp", std::nullopt},  // a listening address, nothing to connect to
        {"unix:path=", std::nullopt},
        {"unix:path=/broken%2", std::nullopt},
        {"unix:path=/broken%zz", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(bus::localEndpoint(c.address), c.expected) << c.address;
}

TEST(BusAddress, APathEscapedComesBackAsItWas) {
    for (const std::string path : {"/run/user/1000/bus", "/tmp/a b,c;d=e%f", "/tmp/\xc3\xa9t\xc3\xa9/bus"}) {
        const std::string address = "unix:path=" + bus::addressValue(path);
        // The search starts at 10, the length of "unix:path=", since that prefix has an equals
        // sign of its own.
        EXPECT_EQ(address.find_first_of(" ,;=", 10), std::string::npos) << address;  // its separators escaped
        EXPECT_EQ(bus::localEndpoint(address), (Endpoint{path, false})) << address;
    }
}

// A listening socket in a directory of its own, which a test serves by hand.
class Listener {
public:
    // Once listen() has returned, a client's connect succeeds even if accept() is never called:
    // the kernel queues the connection. The test of the silent daemon rests on this.
    Listener() {
        // An array, not a pointer to a literal: mkdtemp writes the name it chose over the Xs.
        char dir[] = "/tmp/zemlok-knock.XXXXXX";
        dir_ = ::mkdtemp(dir);
        path_ = dir_ + "/bus";
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The address was zeroed and the last byte is left alone, so the path stays
        // null-terminated.
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
        EXPECT_EQ(::listen(fd_, 4), 0);
    }
    // The socket's file outlives its descriptor, and rmdir takes only an empty directory, so the
    // unlink comes first.
    ~Listener() {
        ::close(fd_);
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    Endpoint at() const { return {path_, false}; }
    const std::string& dir() const { return dir_; }
    // Takes the next connection, reads what the client sent first.
    int accept(std::string& received) const {
        // Blocks until a client connects. The caller closes the descriptor returned.
        const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        char buf[64];
        const ssize_t n = ::read(conn, buf, sizeof buf);
        // A failed read or an end of file (n of -1 or 0) leaves the string empty.
        received.assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        return conn;
    }

private:
    std::string dir_, path_;
    int fd_ = -1;
};

TEST(BusAddress, TheUsersOwnBusIsASocketInTheRuntimeDirectory) {
    Listener daemon;  // at DIR/bus
    EXPECT_EQ(bus::userBusAddress(daemon.dir()), "unix:path=" + bus::addressValue(daemon.dir() + "/bus"));
    EXPECT_EQ(bus::userBusAddress(""), "");
    EXPECT_EQ(bus::userBusAddress(daemon.dir() + "/none"), "");

    char dir[] = "/tmp/zemlok-runtime.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/bus";
    ::close(::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    EXPECT_EQ(bus::userBusAddress(dir), "") << "a file is no bus";
    ::unlink(file.c_str());
    ::rmdir(dir);
}

TEST(BusKnock, ALiveDaemonAnswersTheOpeningOfTheAuthentication) {
    Listener daemon;
    auto stop = sys::socketPair();
    ASSERT_TRUE(stop.ok());
    std::string received;
    // The knock waits for its reply, so the daemon's side needs a thread of its own.
    std::thread serve([&] {
        const int conn = daemon.accept(received);
        const std::string reply = "REJECTED EXTERNAL\r\n";
        EXPECT_EQ(::write(conn, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
        ::close(conn);
    });
    const sys::Result<bool> knocked = bus::knock(daemon.at(), stop->first);
    // The thread writes `received`; it may be read only after this join.
    serve.join();
    ASSERT_TRUE(knocked.ok()) << knocked.message();
    // Even a rejection counts as an answer: it shows that somebody is there.
    EXPECT_TRUE(*knocked);
    // The length is given because the text begins with a null byte, which would otherwise end it
    // at once: 1 + 4 + 2 = 7 bytes.
    EXPECT_EQ(received, std::string("\0AUTH\r\n", 7));
}

TEST(BusKnock, ASilentDaemonIsWaitedOnUntilTheCallerStops) {
    Listener daemon;  // listens, never accepts: a stopped daemon as a client sees it
    auto stop = sys::socketPair();
    ASSERT_TRUE(stop.ok());
    auto knocked = std::async(std::launch::async, [&] { return bus::knock(daemon.at(), stop->first); });
    EXPECT_EQ(knocked.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // One byte sent into this end makes the other, which the knock watches, readable.
    ASSERT_TRUE(sys::sendAll(stop->second, "x").ok());
    ASSERT_EQ(knocked.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const sys::Result<bool> result = knocked.get();
    ASSERT_TRUE(result.ok()) << result.message();
    // Being stopped is a success holding false, distinct from the error that an absent daemon
    // gives.
    EXPECT_FALSE(*result);
}

TEST(BusKnock, NobodyThereIsAnErrorThatNamesTheSocket) {
    auto stop = sys::socketPair();
    ASSERT_TRUE(stop.ok());
    const sys::Result<bool> missing = bus::knock({"/nonexistent/zemlok/bus", false}, stop->first);
    EXPECT_EQ(missing.error(), ENOENT);
    EXPECT_NE(missing.message().find("/nonexistent/zemlok/bus"), std::string::npos) << missing.message();

    Listener daemon;
    // Accepts, reads the opening, then closes without a reply: a hang-up must come back as an
    // error, not as silence.
    std::thread hangUp([&] {
        std::string received;
        ::close(daemon.accept(received));
    });
    const sys::Result<bool> hungUp = bus::knock(daemon.at(), stop->first);
    hangUp.join();
    EXPECT_FALSE(hungUp.ok());
}

}  // namespace
}  // namespace zemlok
