// SPDX-License-Identifier: MIT
#include "agebook.h"

#include <algorithm>

namespace zemlok::deadline {

void AgeBook::saw(const std::string& name, const Stamp& stamp, std::optional<Deadline> deadline,
                  const sys::Instant& now, bool known) {
    look(now);
    if (!deadline) {
        markers_.erase(name);
        return;
    }
    const auto it = markers_.find(name);
    if (it != markers_.end() && it->second.stamp == stamp) {
        it->second.deadline = *deadline;  // the same version: its age goes on
        return;
    }
    std::chrono::nanoseconds written = now.boot;
    // A modification time in the future (another machine's clock) is now.
    if (known && it == markers_.end())
        written -= std::max(now.wall - std::chrono::nanoseconds(stamp.modifiedNs), std::chrono::nanoseconds(0));
    markers_[name] = Marker{stamp, *deadline, written};
}

void AgeBook::forget(const std::string& name) { markers_.erase(name); }

void AgeBook::look(const sys::Instant& now) {
    if (last_) {
        const std::chrono::nanoseconds asleep = (now.boot - last_->boot) - (now.mono - last_->mono);
        // Between two looks no verdict changed (each change is looked at),
        // so the last look tells how things stood when the machine went to
        // sleep. The wake is taken as this look: exact where a deadline that
        // passed in the sleep fires on resume; otherwise (the resume noticed
        // at a later deadline) a grace time later than it was, never sooner.
        if (asleep >= kSuspendAtLeast) slept_ = {last_->boot, now.boot};
    }
    last_ = now;
}

Lateness AgeBook::byAge(const Marker& m, std::chrono::nanoseconds age) {
    if (age > m.deadline.every + m.deadline.grace) return Lateness::Missed;
    if (age > m.deadline.every) return Lateness::Late;
    return Lateness::OnTime;
}

Lateness AgeBook::verdict(const Marker& m, std::chrono::nanoseconds boot) const {
    const Lateness now = byAge(m, boot - m.written);
    // Within a grace time of a resume, a version written before the sleep
    // stands where it stood when the machine went to sleep.
    if (slept_ && m.written < slept_->second && boot < slept_->second + m.deadline.grace)
        return std::min(now, byAge(m, slept_->first - m.written));
    return now;
}

Lateness AgeBook::latenessOf(const std::string& name, const sys::Instant& now) const {
    const auto it = markers_.find(name);
    return it == markers_.end() ? Lateness::OnTime : verdict(it->second, now.boot);
}

std::vector<Overdue> AgeBook::overdue(const sys::Instant& now) const {
    std::vector<Overdue> out;
    for (const auto& [name, m] : markers_)
        if (const Lateness l = verdict(m, now.boot); l != Lateness::OnTime)
            out.push_back({name, l, now.boot - m.written, m.deadline});
    return out;
}

std::optional<std::chrono::nanoseconds> AgeBook::nextChange(const sys::Instant& now) const {
    std::optional<std::chrono::nanoseconds> next;
    const auto consider = [&](std::chrono::nanoseconds t) {
        if (t > now.boot && (!next || t < *next)) next = t;
    };
    for (const auto& [name, m] : markers_) {
        // Just past each bound: the verdict compares "more than".
        consider(m.written + m.deadline.every + std::chrono::nanoseconds(1));
        consider(m.written + m.deadline.every + m.deadline.grace + std::chrono::nanoseconds(1));
        if (slept_ && m.written < slept_->second) consider(slept_->second + m.deadline.grace);
    }
    return next;
}

}  // namespace zemlok::deadline
