// SPDX-License-Identifier: MIT
#include "feedcommand.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "feed/formats.h"
#include "feeds/follower.h"
#include "helper/start.h"
#include "words/tooltip.h"
#include "workdirname.h"

namespace {

using zemlok::feed::Format;

constexpr long kFilesNeeded = 32;

struct Command {
    bool check = false;
    Format format = Format::Text;
    std::string dir;  // "": the current directory
};

std::optional<Command> readCommand(int argc, char* argv[], const char* usage) {
    const std::string first = argv[1];
    Command c;
    const std::string follow = "--follow=";
    if (first == "--check") {
        c.check = true;
    } else if (first.rfind(follow, 0) == 0) {
        const std::optional<Format> format = zemlok::feed::formatNamed(first.substr(follow.size()));
        if (!format) {
            std::fprintf(stderr, "zemlok: %s: the format is one of text, json, waybar, i3blocks\n\n", first.c_str());
            std::fputs(usage, stderr);
            return std::nullopt;
        }
        c.format = *format;
    }
    if (argc > 2) c.dir = argv[2];
    // A directory named like an option is written "./-name".
    if (argc > 3 || (!c.dir.empty() && c.dir.front() == '-')) {
        std::fprintf(stderr, "zemlok: %s takes one directory at most and no option\n\n", first.c_str());
        std::fputs(usage, stderr);
        return std::nullopt;
    }
    return c;
}

// A directory that cannot be entered, said as the tag says one it cannot
// open.
zemlok::feed::Summary cannotEnter(const std::string& dir, int error) {
    zemlok::feed::Summary s;
    s.dir = homeAsTilde(dir).toStdString();
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    s.sight = {zemlok::Blind::CannotHold, std::strerror(error), now.count()};
    s.blindLine = unseenLine(s.sight, dir).toStdString();
    return s;
}

// Writes `line` to stdout; false once its reader has gone.
bool put(const std::string& line) { return zemlok::sys::writeAll(1, line).ok(); }

// The follower until --check has its answer, or --follow its end.
int feed(const Command& c, const zemlok::Names& names, zemlok::lookout::Lookout& lookout, int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    Follower follower(lookout, names);
    bool ending = false;
    const auto end = [&](int status) {
        ending = true;
        QCoreApplication::exit(status);
    };
    QObject::connect(&follower, &Follower::seen, &app, [&](const zemlok::feed::Summary& s) {
        if (ending) return;
        if (c.check) {
            const zemlok::feed::PluginAnswer answer = zemlok::feed::pluginAnswer(s);
            end(put(answer.line) ? answer.status : 3);
        } else if (!put(zemlok::feed::formatLine(c.format, s))) {
            end(0);
        }
    });
    if (!c.check) {
        QObject::connect(&follower, &Follower::closeSignal, &app, [&] { end(0); });
        // A panel that restarts closes its end of the pipe: told by the
        // kernel at once, not at the next change, which may never come.
        if (zemlok::sys::isPipeOrSocket(1)) {
            auto* out = new QSocketNotifier(1, QSocketNotifier::Read, &app);
            QObject::connect(out, &QSocketNotifier::activated, &app, [&, out] {
                if (zemlok::sys::readerGone(1))
                    end(0);
                else
                    out->setEnabled(false);  // a socket's peer wrote to us: nothing to take from it
            });
        }
    }
    follower.start();
    return app.exec();
}

}  // namespace

bool isFeedCommand(const std::string& firstArg) {
    return firstArg == "--check" || firstArg == "--follow" || firstArg.rfind("--follow=", 0) == 0;
}

int runFeedCommand(int argc, char* argv[], const char* usage) {
    const std::optional<Command> c = readCommand(argc, argv, usage);
    if (!c) return 2;
    zemlok::sys::ignoreBrokenPipes();
    if (!c->dir.empty()) {
        if (const zemlok::sys::Status entered = zemlok::sys::enterDirectory(c->dir); !entered.ok()) {
            const zemlok::feed::Summary s = cannotEnter(c->dir, entered.error());
            if (c->check) {
                const zemlok::feed::PluginAnswer answer = zemlok::feed::pluginAnswer(s);
                put(answer.line);
                return answer.status;
            }
            put(zemlok::feed::formatLine(c->format, s));
            return 1;
        }
    }
    if (const long files = zemlok::sys::openFileLimit(); files < kFilesNeeded) {
        std::fprintf(stderr, "zemlok: at most %ld files may be open at once (ulimit -n); it needs %ld\n", files,
                     kFilesNeeded);
        return c->check ? 3 : 1;
    }
    // A corner tag's names: its close signal (ZemLok.Eop) ends a follower too.
    const zemlok::sys::Result<zemlok::Names> names = zemlok::firstShowDerivation("01");
    if (!names.ok()) {
        std::fprintf(stderr, "zemlok: cannot tell the path of the current directory: %s\n",
                     std::strerror(names.error()));
        return c->check ? 3 : 1;
    }
    // Before Qt starts a thread: the helper is forked from a process of one.
    const std::unique_ptr<zemlok::lookout::Lookout> lookout = zemlok::helper::startHelper();
    if (!lookout) {
        std::fprintf(stderr, "zemlok: cannot start the lookout process: %s\n", std::strerror(errno));
        return c->check ? 3 : 1;
    }
    return feed(*c, *names, *lookout, argc, argv);
}
