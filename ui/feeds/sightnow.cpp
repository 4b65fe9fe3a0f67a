// SPDX-License-Identifier: MIT
#include "sightnow.h"

#include <algorithm>
#include <chrono>

// Copies the keeper's, lookout's and feed's current failure states into one SightInputs, changing
// none of them, and leaves the verdict to judgeSight.
zemlok::Sight sightNow(const LookoutKeeper& keeper, const zemlok::lookout::Lookout& lookout, const IndexFeed& feed,
                       const zemlok::Sight& before) {
    using zemlok::lookout::ServerState;
    // As check() last stored it; the process is not asked here.
    const ServerState& helper = keeper.helper();
    zemlok::SightInputs in;
    in.lookoutGone = helper.kind == ServerState::Gone;
    in.lookoutStopped = helper.kind == ServerState::Stopped;
    in.lookoutWhy = helper.why;
    in.trouble = lookout.trouble();
    in.cannotHold = feed.cannotHold();
    in.lost = feed.lost();
    in.lostSince = feed.lostSince();
    // Not held yet: nothing is known, however short the wait has been.
    in.unanswered = feed.held() ? feed.unanswered()
                                : std::max<std::chrono::milliseconds>(feed.unanswered(), zemlok::kNotAnsweringAfter);
    // Before a first answer, or after a complaint cleared held(), the index has no directory whose
    // read error could count.
    in.readError = feed.held() ? feed.index().readError() : 0;
    // Wall-clock seconds, unlike the steady clock that unanswered() measures with.
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return zemlok::judgeSight(in, now.count(), before);
}
