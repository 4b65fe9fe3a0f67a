// SPDX-License-Identifier: MIT
// Whether the tag can vouch for what it shows. A tag that cannot see its
// directory must say so rather than show a calm level: the first of its
// sources that fails decides why, and since when it has been so.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zemlok {

enum class Blind : std::uint8_t {
    No,
    LookoutGone,     // the helper process ended (and another is on its way)
    LookoutStopped,  // the helper process is stopped
    NoThread,        // no worker thread could be started for the calls
    CannotHold,      // the directory could not be held at all
    Deleted,         // the directory was deleted
    Unmounted,       // the share mounted on it was unmounted
    Elsewhere,       // the path no longer leads to it, nor to any directory
    Replaced,        // the path leads to a directory that is not adopted (detail: whose, or how open)
    NotAnswering,    // the directory has not answered for kNotAnsweringAfter
    Unreadable,      // the directory cannot be listed
};

// How long a directory may leave a read unanswered before the tag stops
// vouching for what it last read.
inline constexpr std::chrono::seconds kNotAnsweringAfter{3};

struct Sight {
    Blind why = Blind::No;
    std::string detail;      // what the system said: an errno's text, how the helper ended
    std::int64_t since = 0;  // seconds since the epoch
    bool seeing() const { return why == Blind::No; }
    bool operator==(const Sight&) const = default;
};

// What the tag knows of each source, gathered once a poll.
struct SightInputs {
    bool lookoutGone = false;
    bool lookoutStopped = false;
    std::string lookoutWhy{};  // how it ended or was stopped
    std::string trouble{};     // the lanes' (Lookout::trouble)
    std::string cannotHold{};  // why the directory could not be held, if so
    std::uint8_t lost = 0;     // WorkDir::Lost
    std::int64_t lostSince = 0;
    std::chrono::milliseconds unanswered{0};  // the oldest read still outstanding
    int readError = 0;                        // DirIndex::readError
};

// The sight now, `now` in seconds since the epoch. A cause that goes on
// keeps the time `before` gave it; a new one starts now (or when the
// directory was lost, or when the read that does not answer was asked).
Sight judgeSight(const SightInputs& in, std::int64_t now, const Sight& before);

}  // namespace zemlok
