// SPDX-License-Identifier: MIT
#include "sight.h"

#include <cstring>

#include "workdir.h"

namespace zemlok {

namespace {

Sight lostSight(const SightInputs& in) {
    switch (static_cast<WorkDir::Lost>(in.lost)) {
        case WorkDir::Lost::No: return {};
        case WorkDir::Lost::Deleted: return {Blind::Deleted, {}, in.lostSince};
        case WorkDir::Lost::Unmounted: return {Blind::Unmounted, {}, in.lostSince};
        case WorkDir::Lost::Elsewhere: return {Blind::Elsewhere, {}, in.lostSince};
        case WorkDir::Lost::Foreign: return {Blind::Replaced, "a directory of another account", in.lostSince};
        case WorkDir::Lost::Open:
            return {Blind::Replaced, "a directory every account may write (no sticky bit)", in.lostSince};
    }
    // A value from a newer helper than this window: blind all the same.
    return {Blind::Elsewhere, {}, in.lostSince};
}

// The first failing source, in the order of trust: without a helper nothing
// else is known; without the directory, nothing in it.
Sight firstFailing(const SightInputs& in, std::int64_t now) {
    if (in.lookoutGone) return {Blind::LookoutGone, in.lookoutWhy, now};
    if (in.lookoutStopped) return {Blind::LookoutStopped, in.lookoutWhy, now};
    if (!in.trouble.empty()) return {Blind::NoThread, in.trouble, now};
    if (!in.cannotHold.empty()) return {Blind::CannotHold, in.cannotHold, now};
    if (const Sight lost = lostSight(in); !lost.seeing()) return lost;
    if (in.unanswered >= kNotAnsweringAfter)
        return {Blind::NotAnswering, {}, now - std::chrono::duration_cast<std::chrono::seconds>(in.unanswered).count()};
    if (in.readError != 0) return {Blind::Unreadable, std::strerror(in.readError), now};
    return {};
}

}  // namespace

Sight judgeSight(const SightInputs& in, std::int64_t now, const Sight& before) {
    Sight s = firstFailing(in, now);
    if (!s.seeing() && s.why == before.why && s.detail == before.detail) s.since = before.since;
    if (s.seeing()) s.since = 0;
    return s;
}

}  // namespace zemlok
