// SPDX-License-Identifier: MIT
// The deadline a job may write into its marker: "every=DURATION" and
// optionally "grace=DURATION", as words separated by white space anywhere
// in the part of the content that is read. Every other word (a message the
// job leaves there) means nothing to the tag.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemlok::deadline {

// How much of a marker is read: the deadline is written first; the rest
// may be any length of message.
inline constexpr std::size_t kHeadRead = 512;

struct Deadline {
    std::chrono::seconds every{0};
    std::chrono::seconds grace{0};
    bool operator==(const Deadline&) const = default;
};

// Grace when none is written: a tenth of the period, at least a minute.
std::chrono::seconds defaultGrace(std::chrono::seconds every);

struct Content {
    std::optional<Deadline> deadline;  // none without a valid every=
    // One text for each malformed every= or grace= ("every=abc is no
    // duration"); such a value is ignored.
    std::vector<std::string> complaints;
};

Content parseContent(std::string_view head);

}  // namespace zemlok::deadline
