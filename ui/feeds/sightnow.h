// SPDX-License-Identifier: MIT
// Whether what the index says can be vouched for, from every source that
// can fail: the helper, its threads, the directory's hold, its answers and
// its listing. One judgement for the tag and for the feeds.
#pragma once

#include "feeds/indexfeed.h"
#include "feeds/lookoutkeeper.h"
#include "sight.h"

// `before` is the sight judged last, whose causes keep their time.
zemlok::Sight sightNow(const LookoutKeeper& keeper, const zemlok::lookout::Lookout& lookout, const IndexFeed& feed,
                       const zemlok::Sight& before);
