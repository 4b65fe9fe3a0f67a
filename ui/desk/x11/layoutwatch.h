// SPDX-License-Identifier: MIT
// The server's own word on the screen's layout, whether or not the toolkit
// takes it in.
#pragma once

#include <QObject>
#include <functional>
#include <xcb/xcb.h>

class QSocketNotifier;

namespace x11 {

// Calls `changed` at every change of the screen's layout the server
// announces: RandR's screen change, and the root window's configure that
// comes with a monitor set or removed. A child of `owner`.
//
// On a connection of its own: the toolkit's drops a root's configure that
// a child's configure (any window moved, as other tags are by the same
// change) follows in its queue, as both are addressed to the root, and a
// monitor set or removed announces itself by that configure alone.
class LayoutWatch : public QObject {
public:
    // Fails (nullptr, and why in `error`) where the display cannot be
    // reached a second time.
    static LayoutWatch* open(QObject* owner, std::function<void()> changed, std::string* error);
    ~LayoutWatch() override;

private:
    LayoutWatch(QObject* owner, xcb_connection_t* c, int screen, std::function<void()> changed);
    void readEvents();

    xcb_connection_t* const c;
    const std::function<void()> changed;
    xcb_window_t root = XCB_WINDOW_NONE;
    int randrEvent = -1;  // RandR's screen change notice; -1 without RandR
    QSocketNotifier* notifier = nullptr;
};

}  // namespace x11
