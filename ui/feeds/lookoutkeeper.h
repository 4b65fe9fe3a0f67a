// SPDX-License-Identifier: MIT
// The lookout's helper process kept on the event loop: its answers handed
// on as they come (a notifier on its socket, so that nothing on the window's
// thread waits for one), and the helper itself looked after. One that ends
// is reaped at once and replaced, sooner the first time and later each time
// it keeps ending; each end is said once on stderr. Meanwhile, and while it
// is stopped, the tag cannot see (sight.h).
#pragma once

#include <QObject>
#include <chrono>
#include <deque>

#include "lookout/client.h"

class QSocketNotifier;

class LookoutKeeper : public QObject {
    Q_OBJECT

public:
    // Once per process, after the application object exists; `lookout`
    // outlives the keeper.
    explicit LookoutKeeper(zemlok::lookout::Lookout& lookout, QObject* parent = nullptr);

    // Looks at the helper without waiting, and replaces one that ended once
    // its back-off allows. The helper's signal (SIGCHLD) calls it as it
    // stops, continues or ends; call it about once a second as well while a
    // replacement waits for its back-off.
    void check();
    // Whether every change of the helper comes as an event (changed()), so
    // that an idle tag need not look at it.
    bool eventsTell() const { return childNews_.ok() || helper_.kind == zemlok::lookout::ServerState::InProcess; }

    // The helper as last looked at.
    const zemlok::lookout::ServerState& helper() const { return helper_; }

signals:
    // The helper ended, was stopped or continued, or another took its place.
    void changed();
    // Another helper took the place of one that ended: every call under way
    // and every directory handle of the old one is void.
    void restarted();

private:
    void listen();
    void takeAnswers();
    void replace();
    void watchHelper();

    using Clock = std::chrono::steady_clock;
    zemlok::lookout::Lookout& lookout_;
    QSocketNotifier* notifier_ = nullptr;
    zemlok::sys::Fd childNews_;  // readable when the helper stops, continues or ends
    zemlok::lookout::ServerState helper_;
    std::deque<Clock::time_point> ends_;  // the ends of the last minute
    Clock::time_point replaceAt_;         // no new helper before
    bool told_ = false;                   // this end was said
    bool toldNoRestart_ = false;          // that no other could be started, till one can
};
