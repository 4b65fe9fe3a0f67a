// SPDX-License-Identifier: MIT
// The age of each marker that carries a deadline, and whether it is late
// or missed. Pure: every answer is for the clocks it is given.
//
// An age runs on the boot clock (which counts suspend: a job did not run
// while the machine slept) from the moment this book saw the version of the
// marker written: a new file, or a new modification. Never from the
// marker's own time, which another machine's clock may have set on a
// share; only a marker already there when the book first saw it is aged
// from the older of its modification time and the wall clock then. The
// wall clock is read at no other point, so setting it, or a change of
// daylight-saving time (which moves neither clock), moves no age.
//
// After a resume (the boot clock ran ahead of the monotonic one), nothing
// newly turns late or missed until one grace time has passed: a job that
// runs on the hour has that long to catch up.
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../lookout/protocol.h"
#include "../sys.h"
#include "content.h"

namespace zemlok::deadline {

// What tells one version of a marker from the next (lookout::Version).
using Stamp = lookout::Version;

enum class Lateness : std::uint8_t { OnTime, Late, Missed };

// A boot clock that ran this much further than the monotonic one between
// two looks was suspended (well above what the two clocks drift apart).
inline constexpr std::chrono::seconds kSuspendAtLeast{2};

struct Overdue {
    std::string name;
    Lateness lateness = Lateness::Late;
    std::chrono::nanoseconds age{0};  // since the version was written
    Deadline deadline;
    bool operator==(const Overdue&) const = default;
};

class AgeBook {
public:
    // This version of `name` was read at `now`, with `deadline` (none: the
    // marker carries none, and is forgotten). `known`: the marker was
    // there before this book's first look (its start), so its age runs
    // from the older of its modification time and now.
    void saw(const std::string& name, const Stamp& stamp, std::optional<Deadline> deadline, const sys::Instant& now,
             bool known);
    void forget(const std::string& name);

    // Notes the clocks: a suspend since the last look is told here.
    void look(const sys::Instant& now);

    Lateness latenessOf(const std::string& name, const sys::Instant& now) const;
    // Every marker late or missed at `now`, in name order.
    std::vector<Overdue> overdue(const sys::Instant& now) const;
    // The boot-clock time of the next change of any verdict after `now`;
    // none when no marker has a deadline ahead.
    std::optional<std::chrono::nanoseconds> nextChange(const sys::Instant& now) const;

private:
    struct Marker {
        Stamp stamp;
        Deadline deadline;
        std::chrono::nanoseconds written{0};  // on the boot clock
    };
    Lateness verdict(const Marker& m, std::chrono::nanoseconds boot) const;
    static Lateness byAge(const Marker& m, std::chrono::nanoseconds age);

    std::map<std::string, Marker> markers_;
    std::optional<sys::Instant> last_;  // the last look
    // The last resume: the last look before the sleep, and the first after
    // it, on the boot clock.
    std::optional<std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds>> slept_;
};

}  // namespace zemlok::deadline
