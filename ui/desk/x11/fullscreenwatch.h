// SPDX-License-Identifier: MIT
// The fullscreen choice on X11: a fullscreen window over the tag covers it
// while the tag's rule says it may; otherwise, and once no fullscreen window
// stands over it, the tag is above everything as without the choice. Told
// by the window manager's own lists (the stacking client list and each
// client's state), so it wakes only when they change.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QRect>
#include <QTimer>
#include <functional>
#include <set>
#include <vector>
#include <xcb/xcb.h>

class QWidget;

namespace x11 {

class AboveManaged;

// Reads the window manager's lists on the root and the state of every client
// in them, and tells `stacking` which frame, if any, the tag is to stand
// below. A child of `window`; `stacking` keeps the same window.
class FullscreenWatch : public QObject, public QAbstractNativeEventFilter {
public:
    FullscreenWatch(QWidget* window, AboveManaged& stacking, std::function<bool()> mayCover, xcb_connection_t* c);
    ~FullscreenWatch() override;
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;
    // The rule's answer may have changed: one more look.
    void lookAgain() { look.start(); }

private:
    void decide();
    std::vector<xcb_window_t> clients();
    xcb_window_t coveringFrame(const std::vector<xcb_window_t>& stacked, const QRect& tag, const QRect& monitor);
    xcb_window_t frameOf(xcb_window_t client);
    QRect tagRect();

    QWidget* const window;
    AboveManaged& stacking;
    const std::function<bool()> mayCover;
    xcb_connection_t* const c;
    const xcb_window_t root;
    const xcb_atom_t stackingList, clientList, active, desktop, state, fullscreen, hidden;
    std::set<xcb_window_t> watched;  // the clients whose state and mapping are reported here
    QTimer look;
};

}  // namespace x11
