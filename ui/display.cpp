#include "display.h"

#include <QByteArray>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

namespace {

QtMessageHandler previousHandler = nullptr;

void startupMessage(QtMsgType type, const QMessageLogContext&, const QString&)
{
    if (type != QtFatalMsg)
        return;
    // Qt would abort (and dump core) here; a missing display is no crash.
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        std::fputs("zemlok: no display to connect to (DISPLAY is not set)\n", stderr);
    else
        std::fprintf(stderr, "zemlok: cannot connect to display %s\n", display.constData());
    std::_Exit(1);
}

}  // namespace

void preferXcbOnWayland()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

DisplayFailureGuard::DisplayFailureGuard()
{
    previousHandler = qInstallMessageHandler(startupMessage);
}

DisplayFailureGuard::~DisplayFailureGuard()
{
    qInstallMessageHandler(previousHandler);
}
