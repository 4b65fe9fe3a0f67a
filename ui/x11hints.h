// SPDX-License-Identifier: MIT
// The tag window's X11 specifics: staying above the windows the window
// manager stacks, and the device-pixel geometry Qt's scaled coordinates
// cannot express. Off X11 (offscreen, a Wayland platform) every call does
// nothing.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "monitorpick.h"

class QObject;
class QScreen;
class QWidget;
struct xcb_connection_t;

// The X connection of the application; nullptr off X11.
xcb_connection_t* x11Connection();

// The atom named `name` (XCB_ATOM_NONE when the server gives none).
std::uint32_t x11Atom(xcb_connection_t* c, const char* name);

// Adds `mask` to the events this client selects on the root window `root`,
// keeping those Qt (and anything else of ours) selected there already.
void selectRootEvents(xcb_connection_t* c, std::uint32_t root, std::uint32_t mask);

// Keeps the override-redirect `window` above every window the window manager
// manages that comes to overlap it: most managers stack their windows below
// unmanaged ones, but some raise a frame to the very top. Other
// override-redirect windows (menus, tooltips, screen lockers) are left above
// it. Lives as long as `window`.
void keepAboveManagedWindows(QWidget* window);

// Makes the window kept above by keepAboveManagedWindows stand just below
// `frame`, a child of the root (a fullscreen window's frame), and stay
// there through restacks; XCB_WINDOW_NONE (0) puts it above the managed
// windows again.
void stackJustBelow(unsigned int frame);

// The screen's rectangle in device pixels; empty off X11 or when the server
// does not list it.
QRect deviceGeometry(const QScreen* screen);

// The monitors as the server lists them now, in device pixels, XWayland's
// as deviceGeometry gives them; empty off X11 or without RandR 1.5. The
// toolkit's own list may lag behind it, or miss a change for good.
std::vector<Monitor> deviceMonitors();

// Calls `changed` each time the server tells of a change of the screen's
// layout, whether or not the toolkit takes it in, for as long as `owner`
// lives; nothing off X11.
void watchLayout(QObject* owner, std::function<void()> changed);

// The native window's current size in device pixels; empty off X11.
QSize deviceSize(QWidget* window);

// The pointer's position on the screen in device pixels; nullopt off X11.
std::optional<QPoint> devicePointer();

// Moves and resizes the native window to `rect`, in device pixels. Qt takes
// the result back as its own geometry from the server's answer.
void setDeviceGeometry(QWidget* window, const QRect& rect);

// One tag per corner per display: the X selection named after the corner
// argument ("_ZEMLOK_CORNER_04"), owned by a window of this process that
// carries the directory the tag watches and its pid.
struct CornerHolder {
    long pid = 0;     // 0 when the holder did not say
    std::string dir;  // "" when the holder did not say
};

// Takes the corner of `arg` ("01" to "04", with "@" and a monitor choice for a
// corner of another than the primary monitor) for this process, naming `dir` as
// the directory it watches; nullopt when it is taken (or off X11), else the
// tag that holds it already. The check and the taking are one step on the
// server, so of two tags started at once exactly one gets the corner.
std::optional<CornerHolder> claimCorner(const std::string& arg, const std::string& dir);

// Gives the corner up (the close signal, "Close this Tag"): a tag started
// next takes it. The server does the same when the process ends.
void releaseCorner();
