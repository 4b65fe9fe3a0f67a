// SPDX-License-Identifier: MIT
// Keeps the override-redirect tag above every window the window manager
// manages that comes to overlap it: most managers stack their windows below
// unmanaged ones, but some raise a frame to the very top. Other
// override-redirect windows (menus, tooltips, screen lockers) are left above
// it. Or, while a fullscreen window is to cover the tag, keeps it just below
// that window's frame.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QRect>
#include <QTimer>
#include <xcb/xcb.h>

class QWidget;

namespace x11 {

// Watches the root window's children for restacks and maps, and puts the
// window back above any managed window that came to overlap it. A child of
// the window it keeps.
class AboveManaged : public QObject, public QAbstractNativeEventFilter {
public:
    AboveManaged(QWidget* window, xcb_connection_t* c);
    ~AboveManaged() override;
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

    // Makes the window stand just below `frame`, a child of the root (a
    // fullscreen window's frame), and stay there through restacks;
    // XCB_WINDOW_NONE puts it above the managed windows again.
    void stayBelow(xcb_window_t frame);

private:
    void restack();
    bool keptBelowFrame(xcb_window_t self, const xcb_window_t* children, int count);
    void raiseAboveManaged(xcb_window_t self, const xcb_window_t* children, int count);
    void placeBeside(xcb_window_t self, xcb_window_t sibling, std::uint32_t mode);
    bool isManaged(xcb_window_t child, int depth);

    QWidget* const window;
    xcb_connection_t* const c;
    const xcb_window_t root;
    const xcb_atom_t wmState;
    QRect placed;  // where the server last put the window, device pixels
    QTimer check;
    xcb_window_t below = XCB_WINDOW_NONE;  // the frame to stand just below, if any
};

}  // namespace x11
