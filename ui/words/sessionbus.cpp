// SPDX-License-Identifier: MIT
#include "sessionbus.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QMetaObject>
#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include "busknock.h"

namespace sys = zemlok::sys;
using zemlok::bus::Endpoint;

namespace {

// The tag's own connection, for --notify.
const char* const kConnectionName = "zemlok-session";
// An address of a transport the bus library does not know: the toolkit's
// connection fails at once, and nothing is started in its place.
const char* const kNoBus = "disabled:";

bool noAnswer(const QDBusError& error) {
    return error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout;
}

}  // namespace

SessionBus::SessionBus(Clock::time_point deadline, bool forNotify, QObject* parent)
    : QObject(parent), deadline_(deadline), forNotify_(forNotify) {
    sys::Result<std::pair<sys::Fd, sys::Fd>> stop = sys::socketPair();
    if (!stop.ok()) {
        // Without a way to call the knock off, none is made: the toolkit
        // stays off the bus rather than risk the window's thread.
        std::fprintf(stderr, "zemlok: going on without the session bus: %s\n", stop.message().c_str());
        lack_ = QString::fromStdString(stop.message());
        decide(Verdict::NoBus);
        return;
    }
    stopRead_ = std::move(stop->first);
    stopWrite_ = std::move(stop->second);
    try {
        thread_ = std::thread(&SessionBus::look, this, sys::environmentValue("DBUS_SESSION_BUS_ADDRESS"),
                              sys::environmentValue("XDG_RUNTIME_DIR"));
    } catch (const std::system_error& e) {
        // At the account's process limit, say: the toolkit stays off the bus.
        // Nothing is said here: the tag's own threads fail next and end it
        // with their one line; --notify hears the reason.
        lack_ = QStringLiteral("cannot start a thread to look for the session bus: ")
                + QString::fromStdString(e.code().message());
        decide(Verdict::NoBus);
    }
}

SessionBus::~SessionBus() {
    if (!thread_.joinable()) return;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    decided_.notify_all();
    // A knock waits on its socket and on this one: one byte calls it off.
    (void)sys::sendAll(stopWrite_, "x");
    thread_.join();
}

void SessionBus::look(std::string address, const std::string& runtimeDir) {
    if (address.empty()) address = zemlok::bus::userBusAddress(runtimeDir);
    {
        const std::lock_guard lock(mutex_);
        address_ = address;
        silent_ = "the session bus at " + address;
    }
    if (address.empty()) {
        handOver(std::nullopt, QStringLiteral("no session bus address is set, and there is no bus at "
                                              "$XDG_RUNTIME_DIR/bus"));
        decide(Verdict::NoBus);
        return;
    }
    if (const std::optional<Endpoint> at = zemlok::bus::localEndpoint(address)) {
        const sys::Result<bool> knocked = zemlok::bus::knock(*at, stopRead_);
        if (!knocked.ok()) {
            handOver(std::nullopt, QString::fromStdString(knocked.message()));
            decide(Verdict::NoBus);
            return;
        }
        if (!*knocked) return;
    }
    // It answers, so this connection is made quickly; meanwhile the toolkit,
    // if it asks, waits for the connections' thread that long and no longer.
    QDBusConnection session =
        QDBusConnection::connectToBus(QString::fromStdString(address), QLatin1String(kConnectionName));
    if (!session.isConnected()) {
        handOver(std::nullopt, session.lastError().message());
        decide(Verdict::NoBus);
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        answered_ = true;
    }
    if (forNotify_) handOver(session, {});
    if (!settled() && accessibilityAnswers(session)) decide(Verdict::UseBus);
    if (waitKeptOff()) reachAccessibilityBus(session);
    if (!forNotify_) QDBusConnection::disconnectFromBus(QLatin1String(kConnectionName));
}

// Whether settle kept the toolkit off the session bus (it has run once this
// thread gets here, a moment after the deadline at most).
bool SessionBus::waitKeptOff() {
    std::unique_lock lock(mutex_);
    decided_.wait(lock, [this] { return settled_ || stopping_; });
    return keptOff_ && !stopping_;
}

// What the toolkit's bridge would have done had the session bus answered in
// time, done here, off the window's thread: whether a screen reader wants the
// tree (the toolkit's own rule), the accessibility bus's address, and the
// connection to it the bridge takes by its name. A missing service is left
// be: the bridge is woken by no later start of one.
void SessionBus::reachAccessibilityBus(QDBusConnection& session) {
    const QString service = QStringLiteral("org.a11y.Bus");
    const QString path = QStringLiteral("/org/a11y/bus");
    bool wanted = qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    for (const char* property : {"IsEnabled", "ScreenReaderEnabled"}) {
        if (wanted) break;
        QDBusMessage get = QDBusMessage::createMethodCall(
            service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.a11y.Status") << QLatin1String(property);
        const std::optional<QDBusMessage> reply = callUntilAnswered(session, get);
        if (!reply) return;
        const QDBusReply<QDBusVariant> value = *reply;
        wanted = value.isValid() && value.value().variant().toBool();
    }
    if (!wanted) return;
    const std::optional<QDBusMessage> reply = callUntilAnswered(
        session, QDBusMessage::createMethodCall(service, path, service, QStringLiteral("GetAddress")));
    if (!reply) return;
    const QDBusReply<QString> address = *reply;
    if (!address.isValid() || address.value().isEmpty()) return;
    if (const std::optional<Endpoint> at = zemlok::bus::localEndpoint(address.value().toStdString())) {
        const sys::Result<bool> knocked = zemlok::bus::knock(*at, stopRead_);
        if (!knocked.ok() || !*knocked) return;
    }
    if (!QDBusConnection::connectToBus(address.value(), QStringLiteral("a11y")).isConnected()) return;
    {
        const std::lock_guard lock(mutex_);
        a11yAddress_ = address.value();
    }
    QMetaObject::invokeMethod(this, &SessionBus::deliver, Qt::QueuedConnection);
}

// `message`'s reply, asked again while the service does not answer; nullopt
// once the tag is ending. In short waits: the tag's end waits for this thread.
std::optional<QDBusMessage> SessionBus::callUntilAnswered(QDBusConnection& session, const QDBusMessage& message) {
    constexpr int kPatienceMs = 250;
    for (;;) {
        const QDBusMessage reply = session.call(message, QDBus::Block, kPatienceMs);
        if (reply.type() != QDBusMessage::ErrorMessage || !noAnswer(QDBusError(reply))) return reply;
        const std::lock_guard lock(mutex_);
        if (stopping_) return std::nullopt;
    }
}

// What the toolkit's bridge asks and waits for, in turn: the session bus
// whether the accessibility service (org.a11y.Bus) is there, the service for
// the accessibility bus's address, and that bus. A missing service or bus
// holds nothing up; a silent one would.
bool SessionBus::accessibilityAnswers(QDBusConnection& session) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    const int timeoutMs = static_cast<int>(std::max<long long>(1, left));
    QDBusMessage hasOwner =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    hasOwner << QStringLiteral("org.a11y.Bus");
    const QDBusReply<bool> owned = session.call(hasOwner, QDBus::Block, timeoutMs);
    if (!owned.isValid()) return !noAnswer(owned.error());
    if (!owned.value()) return true;
    {
        const std::lock_guard lock(mutex_);
        silent_ = "the accessibility service org.a11y.Bus";
    }
    const QDBusMessage getAddress =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusReply<QString> a11yAddress = session.call(getAddress, QDBus::Block, timeoutMs);
    if (!a11yAddress.isValid()) return !noAnswer(a11yAddress.error());
    const std::string address = a11yAddress.value().toStdString();
    const std::optional<Endpoint> at = zemlok::bus::localEndpoint(address);
    if (!at) return true;
    {
        const std::lock_guard lock(mutex_);
        silent_ = "the accessibility bus at " + address;
    }
    const sys::Result<bool> knocked = zemlok::bus::knock(*at, stopRead_);
    return !knocked.ok() || *knocked;  // nothing there: the bridge's connection fails at once
}

void SessionBus::decide(Verdict verdict) {
    {
        const std::lock_guard lock(mutex_);
        if (verdict_ != Verdict::Pending) return;
        verdict_ = verdict;
    }
    decided_.notify_all();
}

bool SessionBus::settled() {
    const std::lock_guard lock(mutex_);
    return settled_;
}

void SessionBus::settle() {
    std::unique_lock lock(mutex_);
    decided_.wait_until(lock, deadline_, [this] { return verdict_ != Verdict::Pending; });
    settled_ = true;
    keptOff_ = verdict_ != Verdict::UseBus;
    decided_.notify_all();
    if (verdict_ == Verdict::UseBus) {
        // The bus that answered, also where the library would have found it itself.
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(address_));
        return;
    }
    // The library reads the address once, at the toolkit's first connection,
    // which comes after this: it never waits on the bus, nor starts one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", kNoBus);
    if (verdict_ == Verdict::NoBus) return;
    std::fprintf(stderr,
                 "zemlok: %s does not answer; going on without it: a screen reader hears this tag once it "
                 "answers%s\n",
                 silent_.c_str(), forNotify_ && !answered_ ? ", and --notify waits for the bus" : "");
}

void SessionBus::whenReady(std::function<void(QDBusConnection)> use, std::function<void(QString)> lack) {
    use_ = std::move(use);
    lackHandler_ = std::move(lack);
    deliver();
}

void SessionBus::whenAccessible(std::function<void(QString)> wake) {
    wake_ = std::move(wake);
    deliver();
}

// Keeps what the thread found and has the window's thread pass it on.
void SessionBus::handOver(std::optional<QDBusConnection> connection, QString why) {
    {
        const std::lock_guard lock(mutex_);
        connection_ = std::move(connection);
        lack_ = std::move(why);
    }
    QMetaObject::invokeMethod(this, &SessionBus::deliver, Qt::QueuedConnection);
}

void SessionBus::deliver() {
    std::optional<QDBusConnection> connection;
    QString why;
    std::optional<QString> a11y;
    {
        const std::lock_guard lock(mutex_);
        if (use_) connection = std::exchange(connection_, std::nullopt);
        if (lackHandler_) why = std::exchange(lack_, QString());
        if (wake_) a11y = std::exchange(a11yAddress_, std::nullopt);
    }
    if (connection) use_(*connection);
    if (!why.isEmpty()) lackHandler_(why);
    if (a11y) wake_(*a11y);
}
