// SPDX-License-Identifier: MIT
// What a tag would show of its directory, without a window: the same
// lookout, index, sight and settle time as the tag's poll, told as a
// feed::Summary each time it changes. Like an idle tag, it asks nothing
// while nothing changes where every change comes as an event (a local
// directory), and looks once a second where none come.
#pragma once

#include <QObject>
#include <chrono>
#include <optional>

#include "feed/summary.h"
#include "runmode.h"

class IndexFeed;
class LookoutKeeper;
class QTimer;

class Follower : public QObject {
    Q_OBJECT

public:
    // `lookout` outlives the follower; `names` are the corner tags' of the
    // current directory, whose close signal ends a follower too.
    Follower(zemlok::lookout::Lookout& lookout, zemlok::Names names, QObject* parent = nullptr);

    // Holds the current directory; seen() follows once it is read whole, or
    // once it is clear that it cannot be seen.
    void start();

signals:
    // The first summary, and then each one that differs from the last told.
    void seen(const zemlok::feed::Summary& summary);
    // The corner tags' close signal is in the directory (told once; the
    // summaries go on).
    void closeSignal();

private:
    void look();
    // Whether the index has read the directory whole: no pass, link or
    // look at the path still outstanding.
    bool complete() const;
    void keepRhythm();

    zemlok::lookout::Lookout& lookout_;
    const zemlok::Names names_;
    LookoutKeeper* keeper_;
    IndexFeed* feed_;
    // Ticks once a second while a change could come unannounced; fast ticks
    // until the first summary is told (the first answer is announced by
    // nothing).
    QTimer* tick_;
    std::optional<zemlok::feed::Summary> told_;
    zemlok::Sight sight_;
    std::chrono::steady_clock::time_point started_;
    bool closed_ = false;  // the close signal was told
};
