// SPDX-License-Identifier: MIT
// What the tag asks of the window system, in the toolkit's own types: the
// corner it holds, where it stands in device pixels, the screens' changes,
// and how it stacks.
// One desk serves the process; pickDesk (pick.h) chooses the backend from the
// platform the toolkit runs on. A backend that cannot do a thing answers as
// one that does not know (an empty rectangle, no pointer, no holder) and the
// tag falls back on the toolkit's own units and stacking.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "monitorpick.h"

class QScreen;
class QWidget;

// The tag that holds a corner already.
struct CornerHolder {
    long pid = 0;     // 0 when the holder did not say
    std::string dir;  // "" when the holder did not say
};

class Desk {
public:
    virtual ~Desk() = default;

    // One tag per corner per display. Takes the corner of `arg` ("01" to
    // "04") for this process, naming `dir` as the directory it watches:
    // nullopt when it is now this process's (or the desk has no such lock),
    // else the tag that holds it. The check and the taking are one step, so
    // of two tags started at once exactly one gets the corner.
    virtual std::optional<CornerHolder> claimCorner(const std::string& arg, const std::string& dir) = 0;
    // Gives the corner up: a tag started next takes it. The display does the
    // same when the process ends.
    virtual void releaseCorner() = 0;

    // The screen's rectangle in device pixels, where the toolkit's scaled
    // coordinates round each edge on its own; empty when not known.
    virtual QRect deviceGeometry(const QScreen* screen) = 0;
    // The monitors as the display lists them now, in device pixels; empty
    // where it lists none. The toolkit's own list may lag behind it, or miss a
    // change for good.
    virtual std::vector<Monitor> deviceMonitors() = 0;
    // The native window's current size in device pixels; empty when not known.
    virtual QSize deviceSize(QWidget* window) = 0;
    // The pointer's position on the desktop in device pixels.
    virtual std::optional<QPoint> devicePointer() = 0;
    // Moves and resizes the native window to `rect`, in device pixels; the
    // toolkit takes the result back as its own geometry.
    virtual void setDeviceGeometry(QWidget* window, const QRect& rect) = 0;

    // Calls `changed` whenever the layout of the screens changes (a screen's
    // geometry, a screen added or removed, a new primary), as the toolkit
    // tells it and as the display does where it can, for as long as `window`
    // lives; the monitors are then read anew. Said from inside the toolkit's
    // own update of its screen list, or before it: whatever it starts is best
    // done once that has returned.
    virtual void watchScreens(QWidget* window, std::function<void()> changed) = 0;

    // Keeps `window` (frameless, unmanaged) above every window the window
    // manager manages that comes to overlap it, leaving other unmanaged ones
    // (menus, tooltips, screen lockers) above it. For the life of `window`.
    virtual void keepAboveManagedWindows(QWidget* window) = 0;
    // From now on a fullscreen window over `window` covers it while
    // `mayCover` says so; `window` is kept above managed windows already.
    // Call coverRuleChanged when the answer of `mayCover` may have changed.
    virtual void letFullscreenCover(QWidget* window, std::function<bool()> mayCover) = 0;
    virtual void coverRuleChanged() = 0;
};
