// SPDX-License-Identifier: MIT
#include "x11desk.h"

#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <cstdio>
#include <string>

#include "connection.h"
#include "desk/screenwatch.h"
#include "cornerclaim.h"
#include "fullscreenwatch.h"
#include "geometry.h"
#include "layoutwatch.h"
#include "stacking.h"

namespace x11 {

namespace {

// winId() makes the toolkit create the native window if there is none yet, so the requests below
// always have an id to name. AboveManaged uses internalWinId() instead, which creates nothing and
// can be 0.
xcb_window_t idOf(QWidget* window) { return static_cast<xcb_window_t>(window->winId()); }

class X11Desk final : public Desk {
public:
    explicit X11Desk(xcb_connection_t* c) : c(c), corner(c) {}

    std::optional<CornerHolder> claimCorner(const std::string& arg, const std::string& dir) override {
        return corner.claim(arg, dir);
    }
    void releaseCorner() override { corner.release(); }

    // A null screen gives an empty rectangle, without asking the server.
    QRect deviceGeometry(const QScreen* screen) override { return screen ? monitorOf(c, *screen) : QRect(); }
    std::vector<Monitor> deviceMonitors() override { return monitors(c); }
    QSize deviceSize(QWidget* window) override { return windowSize(c, idOf(window)); }
    std::optional<QPoint> devicePointer() override { return pointer(c); }
    void setDeviceGeometry(QWidget* window, const QRect& rect) override { moveResize(c, idOf(window), rect); }

    // The toolkit may miss a change of a burst for good: the server is
    // heard as well.
    void watchScreens(QWidget* window, std::function<void()> changed) override {
        // This watcher gets `changed` as an lvalue and the next one takes it by move, so the order
        // matters: moved from first, the callback could be empty here. As both hold it, one change
        // may call it more than once.
        new ScreenLayoutWatch(window, changed);
        std::string error;
        if (!LayoutWatch::open(window, std::move(changed), &error))
            std::fprintf(stderr, "zemlok: %s; monitor changes are followed as the toolkit tells them\n", error.c_str());
    }

    // Both watchers are children of the window they serve: the desk holds
    // them weakly, as the window may end first.
    void keepAboveManagedWindows(QWidget* window) override { above = new AboveManaged(window, c); }
    // Needs keepAboveManagedWindows() to have run for a window that still exists, since the
    // watcher works through that AboveManaged. Otherwise nothing is created and `mayCover` is
    // dropped.
    void letFullscreenCover(QWidget* window, std::function<bool()> mayCover) override {
        if (above) fullscreen = new FullscreenWatch(window, *above, std::move(mayCover), c);
    }
    void coverRuleChanged() override {
        // The QPointer turns null when the window takes its watcher with it, so a late call does
        // nothing.
        if (fullscreen) fullscreen->lookAgain();
    }

private:
    xcb_connection_t* const c;
    CornerClaim corner;
    QPointer<AboveManaged> above;
    QPointer<FullscreenWatch> fullscreen;
};

}  // namespace

std::unique_ptr<Desk> connectDesk() {
    xcb_connection_t* c = connection();
    if (!c) return nullptr;
    return std::make_unique<X11Desk>(c);
}

}  // namespace x11
