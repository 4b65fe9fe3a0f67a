// SPDX-License-Identifier: MIT
// Entry point: one tag window per process, ended by closing it.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Unit1.h"
#include "display.h"
#include "lookout.h"
#include "runmode.h"
#include "sys.h"

namespace {

constexpr const char* usage =
    "Usage: zemlok [ARG]\n"
    "Shows the status of the marker files (*.Flr, *.Red, *.Yel, *.Grn) in the\n"
    "current directory.\n"
    "\n"
    "  01 02 03 04     a tag in the top-left, top-right, bottom-left or\n"
    "                  bottom-right corner of the screen\n"
    "  SWX SW1 .. SW4  switch mode: no tag; hands over to the companion\n"
    "                  (RevEvu.Exe, DerIr1.Exe .. DerIr4.Exe) of the current level\n"
    "  none or other   switch mode without identity: hands over to the companion\n"
    "                  of the current level, or says which one it waits for\n"
    "  -h, --help      this text\n"
    "  --version       the version\n"
    "\n"
    "Only the first argument counts. Corner tags end when ZemLok.Eop exists in\n"
    "the directory; one tag holds a corner of a display. See zemlok(1).\n";

}  // namespace

int main(int argc, char* argv[]) {
    // Before anything opens a file that could land on 0, 1 or 2 and reach a
    // companion as its output.
    zemlok::sys::ensureStandardDescriptors();
    // Taken before Qt sees the command line, which strips options it knows.
    const std::string firstArg = argc > 1 ? argv[1] : "";
    if (firstArg == "--help" || firstArg == "-h") {
        std::fputs(usage, stdout);
        return 0;
    }
    if (firstArg == "--version") {
        std::printf("%s\n", zemlok::deriveNames("", "/").title().c_str());
        return 0;
    }
    // No argument of the program starts with a dash: one that does is a
    // typo or an option of another program, never a silent switch instance.
    if (!firstArg.empty() && firstArg.front() == '-') {
        std::fprintf(stderr, "zemlok: unknown option %s\n\n", firstArg.c_str());
        std::fputs(usage, stderr);
        return 2;
    }

    preferXcbOnWayland();
    // Before Qt starts a thread or opens a descriptor, and after the
    // environment is settled: the helper starts the companions.
    zemlok::Lookout::start();
    std::unique_ptr<QApplication> app;
    {
        DisplayFailureGuard guard;
        app = std::make_unique<QApplication>(argc, argv);
    }
    QApplication::setApplicationName(QStringLiteral("zemlok"));

    TRerEvo form(firstArg);
    // Queued: a close during start-up must still reach the event loop once it runs.
    QObject::connect(&form, &TRerEvo::tagClosed, app.get(), &QCoreApplication::exit, Qt::QueuedConnection);
    form.show();
    return app->exec();
}
