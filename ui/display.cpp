// SPDX-License-Identifier: MIT
#include "display.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

namespace {

// There is one slot for the handler to put back, so guards are not meant to overlap.
QtMessageHandler previousHandler = nullptr;
QString firstMessage;  // what Qt said before giving up: usually the cause

// While the guard lives, non-fatal messages are kept off stderr, and just the first non-empty one
// is remembered.
void startupMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtFatalMsg) {
        if (firstMessage.isEmpty()) firstMessage = message;
        return;
    }
    // Qt would abort (and dump core) here; a missing display is no crash.
    const QByteArray display = qgetenv("DISPLAY");
    const QString cause = firstMessage.isEmpty() ? message.section('\n', 0, 0) : firstMessage;
    if (display.isEmpty())
        std::fputs("zemlok: no display to connect to (DISPLAY is not set)\n", stderr);
    else if (cause.contains(QLatin1String("could not connect to display")))
        std::fprintf(stderr, "zemlok: cannot connect to display %s\n", display.constData());
    else
        std::fprintf(stderr, "zemlok: cannot start on display %s: %s\n", display.constData(), qPrintable(cause));
    // Leaves without running destructors or exit handlers, which could touch a half-built
    // application. stderr is unbuffered, so the text is already out.
    std::_Exit(1);
}

}  // namespace

// Has to run before the application object is built, as Qt reads QT_QPA_PLATFORM then. A platform
// the user has set is kept, and without DISPLAY there is no X server to prefer.
void preferXcbOnWayland() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

DisplayFailureGuard::DisplayFailureGuard() { previousHandler = qInstallMessageHandler(startupMessage); }

DisplayFailureGuard::~DisplayFailureGuard() { qInstallMessageHandler(previousHandler); }
