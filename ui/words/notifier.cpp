// SPDX-License-Identifier: MIT
#include "notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>
#include <utility>

#include "levelname.h"

using namespace zemlok;

namespace {

constexpr int kBurstMs = 1000;

// The icon the package installs (share/icons/hicolor/.../apps/zemlok.png), by
// its theme name, as the service looks it up.
const char* const kIcon = "zemlok";

// The desktop notification protocol's urgency hint: a failure is critical (it
// stays until dismissed), an alert normal, the rest low.
QVariantMap hintsFor(StatusColor level) {
    const uchar urgency = level == color::Failure ? 2 : level == color::Alert ? 1 : 0;
    return {{QStringLiteral("urgency"), QVariant::fromValue(urgency)},
            {QStringLiteral("desktop-entry"), QLatin1String(kIcon)}};
}

QDBusMessage call(const char* method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                          QStringLiteral("/org/freedesktop/Notifications"),
                                          QStringLiteral("org.freedesktop.Notifications"), QLatin1String(method));
}

}  // namespace

Notifier::Notifier(QString title, QObject* parent) : QObject(parent), title(std::move(title)) {
    burst.setSingleShot(true);
    burst.setInterval(kBurstMs);
    connect(&burst, &QTimer::timeout, this, &Notifier::send);
}

void Notifier::seen(StatusColor level, bool shown, const std::function<QString()>& body) {
    const int r = rank(level);
    const int before = std::exchange(seenRank, r);
    if (before < 0) return;
    if (burst.isActive() && r <= burstFrom) {
        burst.stop();  // back where it started: nothing got worse
        return;
    }
    if (!burst.isActive()) {
        if (r <= before) return;
        burstFrom = before;
        pending = 0;
        burst.start();
    }
    // Listed again at every poll of the burst: the notification names the
    // markers there when it is sent, not those of the burst's first poll.
    pending = level;
    pendingShown = shown;
    pendingBody = shown ? body() : QString();
}

// Whether the service reads the body as markup is asked once, first: a
// marker's name is shown as it is, never as markup.
void Notifier::send() {
    if (!pendingShown) return;
    if (!bus) {
        if (noBus.isEmpty())
            waitsForBus = true;
        else
            tellFailure(QStringLiteral("no session bus: %1").arg(noBus));
        return;
    }
    if (markup != Markup::Unknown) {
        if (markup != Markup::Asking) notify();
        return;
    }
    markup = Markup::Asking;
    auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(call("GetCapabilities")), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        if (reply.isError()) {
            markup = Markup::Unknown;  // asked again at the next rise, the service may have started
            tellFailure(reply.error().message());
            return;
        }
        markup = reply.value().contains(QStringLiteral("body-markup")) ? Markup::Yes : Markup::No;
        notify();
    });
}

void Notifier::useBus(QDBusConnection connection) {
    bus = std::move(connection);
    if (std::exchange(waitsForBus, false)) send();
}

void Notifier::lackBus(const QString& why) {
    noBus = why;
    if (std::exchange(waitsForBus, false)) send();
}

void Notifier::notify() {
    const QString body = markup == Markup::Yes ? pendingBody.toHtmlEscaped() : pendingBody;
    QDBusMessage message = call("Notify");
    message << QStringLiteral("ZemLok") << shownId << QLatin1String(kIcon)
            << QStringLiteral("%1: %2").arg(title, QLatin1String(levelName(pending))) << body << QStringList()
            << hintsFor(pending) << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<unsigned int> reply = *w;
        if (reply.isError()) {
            tellFailure(reply.error().message());
            return;
        }
        shownId = reply.value();
    });
}

void Notifier::tellFailure(const QString& why) {
    if (std::exchange(toldFailure, true)) return;
    std::fprintf(stderr, "zemlok: --notify: no desktop notification service (org.freedesktop.Notifications): %s\n",
                 qUtf8Printable(why));
}
