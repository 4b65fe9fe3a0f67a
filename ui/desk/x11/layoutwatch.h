// SPDX-License-Identifier: MIT
// The server's own word on the screen's layout, whether or not the toolkit
// takes it in.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <functional>
#include <xcb/xcb.h>

namespace x11 {

// Calls `changed` at every change of the screen's layout the server
// announces: RandR's screen change, and the root window's configure that
// comes with a monitor set or removed. A child of `owner`.
class LayoutWatch : public QObject, public QAbstractNativeEventFilter {
public:
    LayoutWatch(QObject* owner, xcb_connection_t* c, std::function<void()> changed);
    ~LayoutWatch() override;
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    const std::function<void()> changed;
    const xcb_window_t root;
    int randrEvent = -1;  // RandR's screen change notice; -1 without RandR
};

}  // namespace x11
