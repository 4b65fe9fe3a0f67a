// SPDX-License-Identifier: MIT
// The tag window's X11 specifics: staying above the windows the window
// manager stacks, and the device-pixel geometry Qt's scaled coordinates
// cannot express. Off X11 (offscreen, a Wayland platform) every call does
// nothing.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

class QScreen;
class QWidget;

// Keeps the override-redirect `window` above every window the window manager
// manages that comes to overlap it: most managers stack their windows below
// unmanaged ones, but some raise a frame to the very top. Other
// override-redirect windows (menus, tooltips, screen lockers) are left above
// it. Lives as long as `window`.
void keepAboveManagedWindows(QWidget* window);

// The screen's rectangle in device pixels; empty off X11 or when the server
// does not list it.
QRect deviceGeometry(const QScreen* screen);

// The native window's current size in device pixels; empty off X11.
QSize deviceSize(QWidget* window);

// The pointer's position on the screen in device pixels; nullopt off X11.
std::optional<QPoint> devicePointer();

// Moves and resizes the native window to `rect`, in device pixels. Qt takes
// the result back as its own geometry from the server's answer.
void setDeviceGeometry(QWidget* window, const QRect& rect);
