// SPDX-License-Identifier: MIT
// Entry point: one tag window per process, ended by closing it.
#include <QApplication>
#include <QPixmapCache>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desk/display.h"
#include "desk/layering.h"
#include "desk/monitorpick.h"
#include "desk/pick.h"
#include "drawing/tagsurface.h"
#include "feeds/feedcommand.h"
#include "form/Unit1.h"
#include "helper/start.h"
#include "runmode.h"
#include "sys.h"
#include "words/latebridge.h"
#include "words/levelname.h"
#include "words/notifier.h"
#include "words/sessionbus.h"
#include "words/tooltip.h"

namespace {

constexpr const char* usage =
    "Usage: zemlok [ARG [OPTION...]]\n"
    "Shows the status of the marker files (*.Flr, *.Red, *.Yel, *.Grn) in the\n"
    "current directory.\n"
    "\n"
    "  01 02 03 04     a tag in the top-left, top-right, bottom-left or\n"
    "                  bottom-right corner of the screen\n"
    "  SWX SW1 .. SW4  switch mode: no tag; hands over to the companion\n"
    "                  (RevEvu.Exe, DerIr1.Exe .. DerIr4.Exe) of the current level\n"
    "  none or other   switch mode without identity: hands over to the companion\n"
    "                  of the current level, or says which one it waits for\n"
    "  --check [DIR]   one line on what a tag would show of DIR (default: the\n"
    "                  current directory), as a monitoring plugin: exit status\n"
    "                  0 none or green, 1 warning, 2 alert or failure, 3 cannot see\n"
    "  --follow[=FORMAT] [DIR]\n"
    "                  a line at start and at each change of what a tag would\n"
    "                  show; FORMAT: text (the default), json, waybar, i3blocks\n"
    "  -h, --help      this text\n"
    "  --version       the version\n"
    "\n"
    "Options, after ARG:\n"
    "  --notify        a desktop notification when the level rises\n"
    "  --symbols       a sign for the level in the corner, besides its colour\n"
    "  --above-fullscreen=LEVEL\n"
    "                  a fullscreen window covers the tag while its level is\n"
    "                  below LEVEL: failure, alert, warning or green\n"
    "  --monitor=WHERE the monitor the tag stands on: primary (the default),\n"
    "                  desktop (the one at that corner of the whole desktop)\n"
    "                  or an output's name (HDMI-1: on the primary while absent)\n"
    "\n"
    "The first argument decides the mode. Corner tags end when ZemLok.Eop exists in\n"
    "the directory; one tag holds a corner of a display. See zemlok(1).\n";

// The exit status of a corner tag whose corner another tag holds: the start
// was refused, not failed (started from the menu and again at login, the
// second start is no error), and a script can tell it from both.
constexpr int kCornerHeld = 3;

// One tag per corner of each monitor choice of a display: a corner tag takes
// its corner, or says which tag holds it already and whether the program is
// to end. The primary monitor's corners keep their names of old ("04"). What
// the holder says of itself is any X client's text: shown escaped, never raw
// to a terminal.
bool holdsAnotherTag(Desk& desk, const std::string& arg, const MonitorChoice& monitor) {
    if (zemlok::cornerOf(arg) == zemlok::Corner::None) return false;
    std::error_code error;
    const std::string dir = std::filesystem::current_path(error).string();
    const std::string where = monitor.kind == MonitorChoice::Kind::Primary   ? std::string()
                              : monitor.kind == MonitorChoice::Kind::Desktop ? std::string("desktop")
                                                                             : monitor.name.toStdString();
    const std::optional<CornerHolder> holder = desk.claimCorner(where.empty() ? arg : arg + "@" + where, dir);
    if (!holder) return false;
    static const char* const names[] = {"", "top-left", "top-right", "bottom-left", "bottom-right"};
    const QByteArray display = qgetenv("DISPLAY");
    std::string who = holder->dir.empty() ? "another tag" : "the tag for " + readableName(holder->dir).toStdString();
    if (holder->pid > 0) who += " (process " + std::to_string(holder->pid) + ")";
    const std::string of = where.empty() ? std::string() : " (--monitor=" + where + ")";
    std::fprintf(stderr, "zemlok: the %s corner%s of display %s is held by %s; not starting a second tag there\n",
                 names[static_cast<int>(zemlok::cornerOf(arg))], of.c_str(), display.constData(), who.c_str());
    return true;
}

// --above-fullscreen=LEVEL: a fullscreen window covers the tag while the
// level it shows is below `threshold`, looked at again at every fill.
void letFullscreenCover(Desk& desk, TRerEvo& form, zemlok::StatusColor threshold) {
    TagSurface& surface = form.tagSurface();
    desk.letFullscreenCover(&form,
                            [&surface, threshold] { return !staysAboveFullscreen(surface.levelShown(), threshold); });
    surface.onFill([&desk] { desk.coverRuleChanged(); });
}

constexpr long kFilesNeeded = 32;

// How long the buses have to answer before the first window, which waits for
// them that long at most: a live bus answers in a few milliseconds, and the
// splash stands for two seconds anyway.
constexpr std::chrono::milliseconds kBusPatience{500};

struct Options {
    std::vector<std::string> given;  // as written, to say which a switch instance goes without
    bool notify = false;
    bool symbols = false;
    zemlok::StatusColor aboveFullscreen = 0;  // 0: the tag stays above every window
    MonitorChoice monitor;                    // the primary monitor by default
};

// The level named `word` as the tag names it ("failure", ...); 0 for no level.
zemlok::StatusColor levelNamed(const std::string& word) {
    for (zemlok::StatusColor level : zemlok::kLevels)
        if (word == levelName(level)) return level;
    return 0;
}

// Whether `arg` is one of the options that follow a corner ("--notify",
// "--monitor=HDMI-1"); its value is not judged here.
bool isTagOption(const std::string& arg) {
    for (const char* name : {"--notify", "--symbols", "--above-fullscreen", "--monitor"}) {
        const std::size_t n = std::strlen(name);
        if (arg.compare(0, n, name) == 0 && (arg.size() == n || arg[n] == '=')) return true;
    }
    return false;
}

// The options after the first argument; an unknown one is a typo, refused
// before anything starts. A word without a dash is passed over, as it
// always was.
std::optional<Options> readOptions(int argc, char* argv[]) {
    Options options;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string fullscreen = "--above-fullscreen=";
        const std::string monitor = "--monitor=";
        if (isTagOption(arg)) options.given.push_back(arg);
        if (arg == "--notify") {
            options.notify = true;
        } else if (arg == "--symbols") {
            options.symbols = true;
        } else if (arg.rfind(fullscreen, 0) == 0) {
            options.aboveFullscreen = levelNamed(arg.substr(fullscreen.size()));
            if (options.aboveFullscreen == 0) {
                std::fprintf(stderr, "zemlok: %s: the level is one of failure, alert, warning, green\n\n", arg.c_str());
                std::fputs(usage, stderr);
                return std::nullopt;
            }
        } else if (arg.rfind(monitor, 0) == 0) {
            const std::optional<MonitorChoice> choice = monitorChoiceNamed(arg.substr(monitor.size()));
            if (!choice) {
                std::fprintf(stderr, "zemlok: %s: the monitor is primary, desktop or an output's name\n\n",
                             arg.c_str());
                std::fputs(usage, stderr);
                return std::nullopt;
            }
            options.monitor = *choice;
        } else if (!arg.empty() && arg.front() == '-') {
            std::fprintf(stderr, "zemlok: unknown option %s\n\n", arg.c_str());
            std::fputs(usage, stderr);
            return std::nullopt;
        }
    }
    return options;
}

// What the command line asks for, read before the toolkit sees it (it
// strips the options it knows). Help, the version, a feed and every usage
// error are answered here, and `exitCode` says how the program ends then.
struct Request {
    std::string firstArg;
    Options options;
    std::optional<int> exitCode;
};

Request readRequest(int argc, char* argv[]) {
    Request request{argc > 1 ? argv[1] : "", {}, std::nullopt};
    const std::string& firstArg = request.firstArg;
    const auto answered = [&request](int exitCode) {
        request.exitCode = exitCode;
        return request;
    };
    if (firstArg == "--help" || firstArg == "-h") {
        std::fputs(usage, stdout);
        return answered(0);
    }
    if (firstArg == "--version") {
        std::printf("%s\n", zemlok::deriveNames("", "/").title().c_str());
        return answered(0);
    }
    // No display, window or option after it: a feed answers over ssh too.
    if (isFeedCommand(firstArg)) return answered(runFeedCommand(argc, argv, usage));
    // The options follow the argument that decides the mode.
    if (isTagOption(firstArg)) {
        std::fprintf(stderr, "zemlok: %s follows a corner, e.g. zemlok 04 %s\n\n", firstArg.c_str(), firstArg.c_str());
        std::fputs(usage, stderr);
        return answered(2);
    }
    // No other argument of the program starts with a dash: one that does is a
    // typo or an option of another program, never a silent switch instance.
    if (!firstArg.empty() && firstArg.front() == '-') {
        std::fprintf(stderr, "zemlok: unknown option %s\n\n", firstArg.c_str());
        std::fputs(usage, stderr);
        return answered(2);
    }
    std::optional<Options> options = readOptions(argc, argv);
    if (!options) return answered(2);
    request.options = std::move(*options);
    // A switch instance shows no tag: the options of one do nothing. Said, as
    // a user who asked for them would expect; the instance still runs, as a
    // companion started so always has.
    if (!zemlok::isCornerMode(firstArg))
        for (const std::string& given : request.options.given)
            std::fprintf(stderr,
                         "zemlok: %s is for a corner tag (01 to 04); switch mode shows no tag and goes on "
                         "without it\n",
                         given.c_str());
    return request;
}

// The instance the command line asks for: the helper process, the toolkit,
// the desk and the window, until the tag is closed or a switch instance
// has handed over. `argc` is the toolkit's, for as long as it runs.
int runInstance(int& argc, char* argv[], const std::string& firstArg, const Options& options) {
    // The tag, its helper and a companion's start hold about 16 files at
    // once; with fewer, something fails half-way and no tag shows.
    if (const long files = zemlok::sys::openFileLimit(); files < kFilesNeeded) {
        std::fprintf(stderr, "zemlok: at most %ld files may be open at once (ulimit -n); it needs %ld\n", files,
                     kFilesNeeded);
        return 1;
    }
    preferXcbOnWayland();
    // Before Qt starts a thread or opens a descriptor, and after the
    // environment is settled: the helper starts the companions.
    const std::unique_ptr<zemlok::lookout::Lookout> lookout = zemlok::helper::startHelper();
    if (!lookout) {
        // Without it the window's thread would wait on file systems itself.
        std::fprintf(stderr, "zemlok: cannot start the lookout process: %s\n", std::strerror(errno));
        return 1;
    }
    std::unique_ptr<QApplication> app;
    {
        DisplayFailureGuard guard;
        app = std::make_unique<QApplication>(argc, argv);
    }
    QApplication::setApplicationName(QStringLiteral("zemlok"));
    // The toolkit's picture cache arms a 30-second flush timer at its first
    // entry (the window's icon, at the first show), which would wake an idle
    // tag. The tag's few pictures are drawn once: it does without the cache.
    QPixmapCache::setCacheLimit(0);
    endOnThreadFailure();
    const std::unique_ptr<Desk> desk = pickDesk();
    if (holdsAnotherTag(*desk, firstArg, options.monitor)) return kCornerHeld;

    // Settled before the first window, when the toolkit connects to the bus.
    const bool notify = options.notify && zemlok::isCornerMode(firstArg);
    SessionBus bus(SessionBus::Clock::now() + kBusPatience, notify, nullptr);
    bus.settle();
    // The toolkit makes its accessibility bridge with the first window.
    LateBridge bridge;
    TRerEvo form(firstArg, *lookout, *desk);
    if (notify) {
        auto* notifier = new Notifier(tagTitle(zemlok::cornerOf(firstArg)), &form);
        form.notifyWith(notifier);
        bus.whenReady([notifier](QDBusConnection connection) { notifier->useBus(std::move(connection)); },
                      [notifier](const QString& why) { notifier->lackBus(why); });
    }
    form.tagSurface().showSymbols(options.symbols);
    form.standOn(options.monitor);
    if (options.aboveFullscreen != 0 && zemlok::isCornerMode(firstArg))
        letFullscreenCover(*desk, form, options.aboveFullscreen);
    // The corner is free for the next tag as soon as this one is closed.
    QObject::connect(&form, &TRerEvo::tagClosed, app.get(), [&desk = *desk] { desk.releaseCorner(); });
    // Queued: a close during start-up must still reach the event loop once it runs.
    QObject::connect(&form, &TRerEvo::tagClosed, app.get(), &QCoreApplication::exit, Qt::QueuedConnection);
    form.show();
    bridge.stopRecording();
    bus.whenAccessible([&bridge](const QString& address) {
        if (!bridge.wake(address))
            std::fprintf(stderr,
                         "zemlok: the accessibility bus at %s answers now, but the toolkit's bridge cannot be woken: "
                         "no screen reader hears this tag until it is started again\n",
                         qUtf8Printable(address));
    });
    return app->exec();
}

}  // namespace

int main(int argc, char* argv[]) {
    // Before anything opens a file that could land on 0, 1 or 2 and reach a
    // companion as its output.
    zemlok::sys::ensureStandardDescriptors();
    const Request request = readRequest(argc, argv);
    if (request.exitCode) return *request.exitCode;
    return runInstance(argc, argv, request.firstArg, request.options);
}
