// SPDX-License-Identifier: MIT
#include "display.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

namespace {

// One slot shared by the guard and endOnThreadFailure, so the guard's scope must end first:
// otherwise startupMessage would be saved here, and the guard's end would install it again.
QtMessageHandler previousHandler = nullptr;
QString firstMessage;  // what Qt said before giving up: usually the cause

// Ends the program when `message` says that a thread could not be started.
void endIfNoThread(const QString& message) {
    if (!message.startsWith(QLatin1String("QThread::start: Thread creation error"))) return;
    // Takes the text between the first "(" and the next ")": "error (No memory)" gives "No
    // memory". Without a "(" this is empty and the whole message is printed instead.
    const QString cause = message.section('(', 1).section(')', 0, 0);
    std::fprintf(stderr, "zemlok: cannot start a thread for the window: %s (is the account at its process limit?)\n",
                 qPrintable(cause.isEmpty() ? message : cause));
    // Leaves at once, without static destructors or atexit handlers, from whichever thread logged
    // the message.
    std::_Exit(1);
}

void runningMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    endIfNoThread(message);
    if (previousHandler)
        previousHandler(type, context, message);
    else
        qt_message_output(type, context, message);
}

void startupMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    endIfNoThread(message);
    if (type != QtFatalMsg) {
        // Messages after the first are dropped for good, even when the start succeeds.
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
    std::_Exit(1);
}

}  // namespace

// Has to run before the QApplication is made, which reads QT_QPA_PLATFORM. A variable set to an
// empty string counts as not set.
void preferXcbOnWayland() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

DisplayFailureGuard::DisplayFailureGuard() { previousHandler = qInstallMessageHandler(startupMessage); }

DisplayFailureGuard::~DisplayFailureGuard() { qInstallMessageHandler(previousHandler); }

void endOnThreadFailure() { previousHandler = qInstallMessageHandler(runningMessage); }
