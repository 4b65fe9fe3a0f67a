// SPDX-License-Identifier: MIT
// Descriptor ownership at the door: one owner closes, exactly once, and a
// descriptor passed over a socket arrives as an owned one of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "sys.h"

namespace zemlok {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

TEST(Fd, MovesHandOwnershipOnAndTheLastOwnerCloses) {
    int raw = -1;
    {
        sys::Fd a(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(a.ok());
        raw = a.get();
        sys::Fd b(std::move(a));
        sys::Fd c;
        c = std::move(b);
        EXPECT_FALSE(a.ok());
        EXPECT_FALSE(b.ok());
        EXPECT_EQ(c.get(), raw);
        sys::Fd& same = c;    // through a reference, as a container's shuffle would do it
        c = std::move(same);  // self-assignment keeps it
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw));

    sys::Fd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int released = kept.release();
    kept.reset();
    EXPECT_TRUE(isOpen(released));  // released: no longer the Fd's to close
    ::close(released);
}

TEST(Fd, PassedOverASocketArrivesOwned) {
    auto pair = sys::socketPair();
    ASSERT_TRUE(pair);
    const sys::Dir root("/");
    const sys::Fd held = sys::duplicate(root);
    ASSERT_TRUE(held.ok());
    ASSERT_TRUE(sys::sendAll(pair->first, "x", held));

    std::string got;
    std::vector<sys::Fd> fds;
    ASSERT_EQ(sys::receiveSome(pair->second, got, fds, true), 1);
    EXPECT_EQ(got, "x");
    ASSERT_EQ(fds.size(), 1u);
    EXPECT_NE(fds[0].get(), held.get());
    EXPECT_TRUE(sys::sameDirectory(fds[0], root));
}

}  // namespace
}  // namespace zemlok
