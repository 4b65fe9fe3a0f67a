// SPDX-License-Identifier: MIT
// The lookout's frames: every request and answer comes back as it went,
// descriptors in their fields' order, and a frame that is cut short, has
// bytes left over or names an operation this program does not know is
// refused rather than read as something else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <type_traits>

#include "lookout/protocol.h"

namespace zemlok::lookout {
namespace {

// A descriptor of a file of its own, told apart by its inode.
SharedFd freshFile() {
    char path[] = "/tmp/zemlok-protoXXXXXX";
    const int fd = mkstemp(path);
    unlink(path);
    return std::make_shared<sys::Fd>(fd);
}

unsigned long long inodeOf(const SharedFd& fd) {
    struct stat st {};
    return fd && fstat(fd->get(), &st) == 0 ? st.st_ino : 0;
}

// The receiving end of a socket: the frame's descriptors, duplicated as
// SCM_RIGHTS would, in order.
std::deque<sys::Fd> passed(const Frame& f) {
    std::deque<sys::Fd> fds;
    for (const int fd : f.fds) fds.push_back(sys::duplicate(fd).valueOr({}));
    return fds;
}

std::string_view bodyOf(const Frame& f) { return std::string_view(f.bytes).substr(4); }

template <class T>
void expectSameField(const T& sent, const T& got) {
    if constexpr (std::is_same_v<T, SharedFd>) {
        ASSERT_EQ(sent != nullptr, got != nullptr);
        if (sent) {
            EXPECT_EQ(inodeOf(sent), inodeOf(got)) << "another file arrived in this field";
        }
    } else {
        EXPECT_EQ(sent, got);
    }
}

template <class Message>
void expectSame(const Message& sent, const Message& got) {
    ASSERT_EQ(sent.index(), got.index());
    std::visit(
        [&got](const auto& s) {
            const auto& g = std::get<std::decay_t<decltype(s)>>(got);
            std::apply(
                [&](const auto&... sf) {
                    std::apply([&](const auto&... gf) { (expectSameField(sf, gf), ...); }, g.fields());
                },
                s.fields());
        },
        sent);
}

std::vector<Request> everyRequest() {
    return {OpenDir{7, freshFile()},
            CloseDir{7},
            Classify{1ULL << 40, 7, "link.Red"},
            Cancel{42},
            Pass{{43, 7}},
            Switch{44, 7, "/home/u/status", 0x0000FF, "SW1"},
            Sync{{45, 7}},
            FollowWorkDir{46, 3, "/home/u/st\xC3\xA4tus"},
            DropWorkDir{3},
            ReadMarkers{47, 7, {{"a.Grn", Version{}}, {"b\nc.Red", Version{12, -3, 1ULL << 40}}}}};
}

std::vector<Answer> everyAnswer() {
    return {LinkKind{1, sys::Kind::Directory, true},
            Listing{2, 0, {{"a.Red", sys::Kind::Regular}, {"b.Grn", sys::Kind::Symlink}, {"", sys::Kind::Other}}},
            Listing{3, EACCES, {}},
            Switched{4, true, true, "DerIr1.Exe: not executable"},
            Synced{5, {9, 10, 1ULL << 63}},
            Held{6, true, 2, -1700000000, "", freshFile(), freshFile(), freshFile()},
            Held{7, true, 1, 0, "", nullptr, freshFile(), nullptr},
            Held{8, false, 0, 0, "Permission denied", nullptr, nullptr, nullptr},
            Trouble{"cannot start a thread: Resource temporarily unavailable"},
            MarkerHeads{9,
                        {{"a.Grn", MarkerHead::Read, 0, {5, 1700000000123456789, 9}, "every=1h\n"},
                         {"b.Grn", MarkerHead::Failed, EACCES, {}, ""},
                         {"c.Grn", MarkerHead::NotRegular, 0, {}, ""}}}};
}

// Sent through a frame and back, with its descriptors passed as a socket would.
template <class Message>
void expectRoundTrip(const Message& sent, std::optional<Message> (*decode)(std::string_view, std::deque<sys::Fd>&)) {
    const Frame f = encode(sent);
    std::deque<sys::Fd> fds = passed(f);
    const std::optional<Message> back = decode(bodyOf(f), fds);
    ASSERT_TRUE(back) << "message " << sent.index();
    expectSame(sent, *back);
    EXPECT_TRUE(fds.empty()) << "message " << sent.index() << " left a descriptor behind";
}

TEST(Protocol, EveryRequestAndAnswerComesBackAsItWent) {
    for (const Request& r : everyRequest()) expectRoundTrip(r, decodeRequest);
    for (const Answer& a : everyAnswer()) expectRoundTrip(a, decodeAnswer);
    // The call an answer belongs to; none for the unasked one.
    EXPECT_EQ(callOf(Answer(Switched{7, false, false, ""})), 7u);
    EXPECT_EQ(callOf(Answer(Trouble{"x"})), 0u);
}

// Two answers whose descriptors arrive together take them in frame order,
// each in its fields' order: the directory is never taken for the watch.
TEST(Protocol, DescriptorsGoToTheirFieldsInOrder) {
    const Held first{1, true, 0, 0, "", freshFile(), freshFile(), freshFile()};
    const Held second{2, true, 0, 0, "", freshFile(), nullptr, nullptr};
    std::string stream;
    std::deque<sys::Fd> fds;
    for (const Answer& a : {Answer(first), Answer(second)}) {
        const Frame f = encode(a);
        stream += f.bytes;
        for (sys::Fd& fd : passed(f)) fds.push_back(std::move(fd));
    }
    std::vector<Answer> got;
    takeFrames(stream, [&](std::string_view body) { got.push_back(*decodeAnswer(body, fds)); });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(stream.empty());
    expectSame(Answer(first), got[0]);
    expectSame(Answer(second), got[1]);
}

TEST(Protocol, BrokenFramesAreRefused) {
    for (const Answer& a : everyAnswer()) {
        const Frame f = encode(a);
        const std::string_view body = bodyOf(f);
        for (std::size_t cut = 0; cut < body.size(); ++cut) {
            std::deque<sys::Fd> fds = passed(f);
            EXPECT_FALSE(decodeAnswer(body.substr(0, cut), fds)) << "answer " << a.index() << " cut at " << cut;
        }
        std::deque<sys::Fd> fds = passed(f);
        EXPECT_FALSE(decodeAnswer(std::string(body) + '\0', fds)) << "answer " << a.index() << " with a byte more";
    }
    // An operation of another program, or of a later version.
    std::deque<sys::Fd> none;
    const std::string unknownRequest(1, static_cast<char>(std::variant_size_v<Request>));
    EXPECT_FALSE(decodeRequest(unknownRequest, none));
    const std::string unknownAnswer(1, static_cast<char>(std::variant_size_v<Answer>));
    EXPECT_FALSE(decodeAnswer(unknownAnswer, none));
    // A descriptor the frame names but the socket did not bring.
    const Frame open = encode(Request(OpenDir{1, freshFile()}));
    EXPECT_FALSE(decodeRequest(bodyOf(open), none));
    // A count far beyond the bytes that follow is no reason to allocate.
    Frame huge = encode(Answer(Synced{1, {}}));
    const std::uint32_t many = 0xFFFFFFFF;
    std::memcpy(huge.bytes.data() + huge.bytes.size() - 4, &many, 4);
    EXPECT_FALSE(decodeAnswer(bodyOf(huge), none));
}

TEST(Protocol, IncompleteFramesWaitForTheirBytes) {
    const Frame f = encode(Answer(Switched{9, false, true, "x"}));
    std::string stream = f.bytes + f.bytes.substr(0, 5);
    int whole = 0;
    takeFrames(stream, [&](std::string_view body) {
        std::deque<sys::Fd> none;
        whole += decodeAnswer(body, none).has_value();
    });
    EXPECT_EQ(whole, 1);
    EXPECT_EQ(stream, f.bytes.substr(0, 5));
}

}  // namespace
}  // namespace zemlok::lookout
