// SPDX-License-Identifier: MIT
// Desktop notifications of a rise in level (--notify), over the session bus
// to org.freedesktop.Notifications. Every call is asynchronous, on a
// connection made off the window's thread (sessionbus.h): a slow or missing
// notification service or bus never holds up the window.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

#include "level.h"

class Notifier : public QObject {
public:
    // `title` heads every notification ("ZemLok, bottom right").
    Notifier(QString title, QObject* parent);

    // The level the poll found while it could see. The first is where the tag
    // starts from and is never told; a rise above the level seen before is
    // told once the burst it belongs to is over (a second on from its start),
    // as the highest level of that burst, replacing the tag's previous
    // notification. A fall is never told, and one back to where the burst
    // started calls it off. `body` lists the level's markers as plain text,
    // asked for during a burst only (listing many costs), at each of its
    // polls, so that the markers told are those there at its end. A burst
    // that ends at a level the tag hides (`shown` false: green, by default)
    // is not told: the tag does not show it either.
    void seen(zemlok::StatusColor level, bool shown, const std::function<QString()>& body);

    // The session bus, once it has answered: a rise told before is sent now.
    void useBus(QDBusConnection connection);
    // There is no session bus, for `why`: a rise says so (once).
    void lackBus(const QString& why);

private:
    void send();
    void notify();
    void tellFailure(const QString& why);

    const QString title;
    std::optional<QDBusConnection> bus;
    QString noBus;             // why there is no bus, once known
    bool waitsForBus = false;  // a rise came before the bus
    QTimer burst;
    int seenRank = -1;                // the rank of the level last seen; -1 before the first
    int burstFrom = 0;                // the rank the burst under way rose from
    zemlok::StatusColor pending = 0;  // the highest level of the burst under way
    bool pendingShown = false;        // whether the tag shows `pending`
    QString pendingBody;
    unsigned int shownId = 0;  // the service's id of the tag's notification, to replace
    enum class Markup { Unknown, Asking, Yes, No } markup = Markup::Unknown;
    bool toldFailure = false;  // the stderr line of a missing service is said once
};
