// SPDX-License-Identifier: MIT
#include "sight.h"

#include <cstring>

#include "workdir.h"

namespace zemlok {

namespace {

// The first failing source, in the order of trust: without a helper nothing
// else is known; without the directory, nothing in it.
Sight firstFailing(const SightInputs& in, std::int64_t now) {
    if (in.lookoutGone) return {Blind::LookoutGone, in.lookoutWhy, now};
    if (in.lookoutStopped) return {Blind::LookoutStopped, in.lookoutWhy, now};
    if (!in.trouble.empty()) return {Blind::NoThread, in.trouble, now};
    if (!in.cannotHold.empty()) return {Blind::CannotHold, in.cannotHold, now};
    if (in.lost == static_cast<std::uint8_t>(WorkDir::Lost::Deleted)) return {Blind::Deleted, {}, in.lostSince};
    if (in.lost == static_cast<std::uint8_t>(WorkDir::Lost::Unmounted)) return {Blind::Unmounted, {}, in.lostSince};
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
