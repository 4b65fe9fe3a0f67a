// SPDX-License-Identifier: MIT
#include "protocol.h"

#include <cstring>
#include <type_traits>

namespace zemlok::lookout {

namespace {

// Turns messages into frames and back, choosing each field's wire form from its C++ type at
// compile time. encodeOne writes the variant's index and the held message's fields through Writer,
// which then puts the length in front. decodeOne reads the index, builds that alternative with its
// defaults and lets Reader fill its fields in the same order. Nothing on the wire names a type, so
// the branches of Writer::put and Reader::get must stay in step. Reader remembers a failure
// instead of stopping, and decodeOne asks for it once, at the end.
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};

class Writer {
public:
    template <class T>
    void put(const T& v) {
        if constexpr (std::is_same_v<T, std::string>) {
            put(static_cast<std::uint32_t>(v.size()));
            body_.append(v);
        } else if constexpr (std::is_same_v<T, SharedFd>) {
            put(static_cast<std::uint8_t>(v != nullptr));
            // Only the number is noted, so the message must outlive the sending of its frame.
            if (v) fds_.push_back(v->get());
        } else if constexpr (IsVector<T>::value) {
            put(static_cast<std::uint32_t>(v.size()));
            for (const auto& e : v) put(e);
        } else if constexpr (IsPair<T>::value) {
            put(v.first);
            put(v.second);
        } else if constexpr (requires { v.fields(); }) {
            std::apply([&self = *this](const auto&... f) { (self.put(f), ...); }, v.fields());
        } else {
            // Version lists no fields and lands here: its 24 bytes are copied as they lie in
            // memory.
            static_assert(std::is_trivially_copyable_v<T>);
            body_.append(reinterpret_cast<const char*>(&v), sizeof v);
        }
    }
    Frame frame() && {
        Frame f;
        // The length does not count its own 4 bytes: a Cancel has a body of 1 + 8 bytes, so n is 9
        // and the frame 13 bytes long.
        const auto n = static_cast<std::uint32_t>(body_.size());
        f.bytes.append(reinterpret_cast<const char*>(&n), 4);
        f.bytes.append(body_);
        f.fds = std::move(fds_);
        return f;
    }

private:
    std::string body_;
    std::vector<int> fds_;
};

class Reader {
public:
    Reader(std::string_view body, std::deque<sys::Fd>& fds) : rest_(body), fds_(fds) {}

    template <class T>
    void get(T& v) {
        if constexpr (std::is_same_v<T, std::string>) {
            std::uint32_t n = 0;
            get(n);
            if (n > rest_.size()) return fail();
            // Copied, because takeFrames erases the buffer behind the body once its frames are
            // visited.
            v.assign(rest_.substr(0, n));
            rest_.remove_prefix(n);
        } else if constexpr (std::is_same_v<T, SharedFd>) {
            std::uint8_t present = 0;
            get(present);
            if (!present) return;
            if (fds_.empty()) return fail();
            // The queue may already hold descriptors of later frames, so exactly one is taken for
            // each flag that is set.
            v = std::make_shared<sys::Fd>(std::move(fds_.front()));
            fds_.pop_front();
        } else if constexpr (IsVector<T>::value) {
            std::uint32_t n = 0;
            get(n);
            // Every element takes a byte at least: a count beyond the bytes
            // left is a broken frame, not a reason to allocate.
            if (n > rest_.size()) return fail();
            v.resize(n);
            for (auto& e : v) get(e);
        } else if constexpr (IsPair<T>::value) {
            get(v.first);
            get(v.second);
        } else if constexpr (requires { v.fields(); }) {
            std::apply([&self = *this](auto&... f) { (self.get(f), ...); }, v.fields());
        } else if constexpr (std::is_same_v<T, bool>) {
            // A byte of any value is read as a bool without undefined behaviour.
            std::uint8_t byte = 0;
            get(byte);
            v = byte != 0;
        } else {
            if (rest_.size() < sizeof v) return fail();
            // Copied bytewise, since a field may start at any offset in the body.
            std::memcpy(&v, rest_.data(), sizeof v);
            rest_.remove_prefix(sizeof v);
        }
    }
    // Whole and nothing left over.
    bool done() const { return ok_ && rest_.empty(); }

private:
    void fail() {
        ok_ = false;
        // With nothing left, later reads fail too and counts stay 0, so no loop runs on garbage.
        // ok_ tells this from a body read to its end.
        rest_ = {};
    }
    std::string_view rest_;
    std::deque<sys::Fd>& fds_;
    bool ok_ = true;
};

template <class Message>
Frame encodeOne(const Message& m) {
    Writer w;
    // The order of the variant's types is thereby part of the format.
    w.put(static_cast<std::uint8_t>(m.index()));
    std::visit([&w](const auto& alt) { std::apply([&w](const auto&... f) { (w.put(f), ...); }, alt.fields()); }, m);
    return std::move(w).frame();
}

template <class Message>
std::optional<Message> decodeOne(std::string_view body, std::deque<sys::Fd>& fds) {
    Reader r(body, fds);
    std::uint8_t index = 0;
    r.get(index);
    std::optional<Message> m;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((index == I ? (void)m.emplace(std::in_place_index<I>) : void()), ...);
    }
    (std::make_index_sequence<std::variant_size_v<Message>>{});
    if (!m) return std::nullopt;  // an operation this program does not know
    std::visit([&r](auto& alt) { std::apply([&r](auto&... f) { (r.get(f), ...); }, alt.fields()); }, *m);
    // An empty body gets this far as alternative 0, since index kept its 0, and is turned down
    // here.
    if (!r.done()) return std::nullopt;
    return m;
}

}  // namespace

CallId callOf(const Answer& a) {
    return std::visit(
        [](const auto& alt) -> CallId {
            // Decided at compile time, as Trouble has no id to name.
            if constexpr (std::is_same_v<std::decay_t<decltype(alt)>, Trouble>)
                return 0;
            else
                return alt.id;
        },
        a);
}

Frame encode(const Request& r) { return encodeOne(r); }
Frame encode(const Answer& a) { return encodeOne(a); }
std::optional<Request> decodeRequest(std::string_view body, std::deque<sys::Fd>& fds) {
    return decodeOne<Request>(body, fds);
}
std::optional<Answer> decodeAnswer(std::string_view body, std::deque<sys::Fd>& fds) {
    return decodeOne<Answer>(body, fds);
}

}  // namespace zemlok::lookout
