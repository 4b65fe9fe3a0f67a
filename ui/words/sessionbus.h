// SPDX-License-Identifier: MIT
// The session bus as the window may use it. The toolkit connects to the bus
// from the window's thread when the first window is made, for its
// accessibility bridge, and waits there for as long as the bus does not
// answer (a stopped daemon: no splash, no tag); the bridge tries that once.
// So the buses are knocked at on a thread of their own first, and the
// toolkit is let onto the session bus only if it and the accessibility bus
// have answered by a deadline set before the first window; otherwise the
// toolkit stays off the session bus for good, said once on stderr, and its
// bridge is woken onto the accessibility bus once both answer, however late
// (latebridge.h), with every connection made off the window's thread.
// --notify gets a connection of its own, made off the window's thread as
// soon as the session bus answers, however late.
//
// With no address set, the bus is the user's own at $XDG_RUNTIME_DIR/bus
// where there is one, and otherwise none: the bus library's fallback would
// start a bus daemon for the display that outlives the tag.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "sys.h"

class SessionBus : public QObject {
public:
    using Clock = std::chrono::steady_clock;

    // Starts looking for the buses, which have until `deadline` to answer;
    // with `forNotify`, a connection is kept for whenReady. After the
    // QApplication is made, before any window.
    SessionBus(Clock::time_point deadline, bool forNotify, QObject* parent);
    ~SessionBus() override;

    // Waits at most until the deadline, then lets the toolkit onto the
    // session bus or keeps it off for good. Once, before the first window.
    void settle();

    // On the window's thread: `use` gets the connection once the session bus
    // answers (at once if it has), `lack` the reason when there is no bus.
    void whenReady(std::function<void(QDBusConnection)> use, std::function<void(QString)> lack);

    // On the window's thread: `wake` gets the accessibility bus's address
    // once it answers after the toolkit was kept off the session bus (a
    // screen reader is running, or one is asked for), with the connection
    // named "a11y" made to it.
    void whenAccessible(std::function<void(QString)> wake);

private:
    enum class Verdict { Pending, UseBus, NoBus };

    void look(std::string address, const std::string& runtimeDir);
    bool accessibilityAnswers(QDBusConnection& session);
    bool waitKeptOff();
    void reachAccessibilityBus(QDBusConnection& session);
    std::optional<QDBusMessage> callUntilAnswered(QDBusConnection& session, const QDBusMessage& message);
    void decide(Verdict verdict);
    bool settled();
    void handOver(std::optional<QDBusConnection> connection, QString why);
    void deliver();

    const Clock::time_point deadline_;
    const bool forNotify_;
    std::string address_;  // the session bus's, once found (the thread's until it decides)
    std::string silent_;   // the address of the bus that was last waited on

    std::mutex mutex_;
    std::condition_variable decided_;
    Verdict verdict_ = Verdict::Pending;
    bool settled_ = false;
    bool keptOff_ = false;   // settle kept the toolkit off the session bus
    bool stopping_ = false;  // the tag is ending: the thread gives up

    bool answered_ = false;                      // the session bus has answered
    std::optional<QDBusConnection> connection_;  // until passed on
    QString lack_;                               // why there is none, until passed on
    std::optional<QString> a11yAddress_;         // the accessibility bus reached late, until passed on
    // The window's thread's own.
    std::function<void(QDBusConnection)> use_;
    std::function<void(QString)> lackHandler_;
    std::function<void(QString)> wake_;

    zemlok::sys::Fd stopRead_;
    zemlok::sys::Fd stopWrite_;
    std::thread thread_;
};
