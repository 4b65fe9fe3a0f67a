// SPDX-License-Identifier: MIT
#include "x11hints.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <xcb/randr.h>
#include <xcb/xcb.h>

namespace {

xcb_connection_t* x11Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    xcb_atom_t result = XCB_ATOM_NONE;
    if (reply)
        result = reply->atom;
    std::free(reply);
    return result;
}

}  // namespace

void markAsDesktopTag(QWidget* window)
{
    xcb_connection_t* c = x11Connection();
    if (!c)
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t netWmState = atom(c, "_NET_WM_STATE");
    const xcb_atom_t wanted[] = {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER"),
                                 atom(c, "_NET_WM_STATE_STICKY")};

    // Qt merges its own states (above others) into whatever stands here at map time.
    std::vector<xcb_atom_t> states;
    if (xcb_get_property_reply_t* reply =
            xcb_get_property_reply(c, xcb_get_property(c, 0, id, netWmState, XCB_ATOM_ATOM, 0, 64), nullptr)) {
        if (reply->format == 32) {
            const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            states.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
    }
    for (xcb_atom_t a : wanted)
        if (a != XCB_ATOM_NONE && std::find(states.begin(), states.end(), a) == states.end())
            states.push_back(a);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, netWmState, XCB_ATOM_ATOM, 32, states.size(), states.data());

    // 0xFFFFFFFF: all workspaces. Window managers that ignore the sticky state read this.
    const uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &allDesktops);
    xcb_flush(c);
}

QRect deviceGeometry(const QScreen* screen)
{
    xcb_connection_t* c = x11Connection();
    if (!c || !screen)
        return {};
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // Qt keeps a screen's top-left in device pixels and scales only its size,
    // so the monitor starting there is this screen.
    const QPoint origin = screen->geometry().topLeft();
    QRect found;
    if (xcb_randr_get_monitors_reply_t* reply =
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root->root, 1), nullptr)) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem; xcb_randr_monitor_info_next(&it)) {
            if (QPoint(it.data->x, it.data->y) == origin) {
                found = QRect(it.data->x, it.data->y, it.data->width, it.data->height);
                break;
            }
        }
        std::free(reply);
    }
    // Without RandR 1.5 the one screen is the whole root window.
    if (found.isEmpty() && QGuiApplication::screens().size() == 1)
        found = QRect(0, 0, root->width_in_pixels, root->height_in_pixels);
    return found;
}

QSize deviceSize(QWidget* window)
{
    xcb_connection_t* c = x11Connection();
    if (!c)
        return {};
    QSize size;
    if (xcb_get_geometry_reply_t* reply =
            xcb_get_geometry_reply(c, xcb_get_geometry(c, static_cast<xcb_window_t>(window->winId())), nullptr)) {
        size = QSize(reply->width, reply->height);
        std::free(reply);
    }
    return size;
}

std::optional<QPoint> devicePointer()
{
    xcb_connection_t* c = x11Connection();
    if (!c)
        return std::nullopt;
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    std::optional<QPoint> pointer;
    if (xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, root->root), nullptr)) {
        pointer = QPoint(reply->root_x, reply->root_y);
        std::free(reply);
    }
    return pointer;
}

void setDeviceGeometry(QWidget* window, const QRect& rect)
{
    xcb_connection_t* c = x11Connection();
    if (!c || rect.isEmpty())
        return;
    const uint32_t values[] = {static_cast<uint32_t>(rect.x()), static_cast<uint32_t>(rect.y()),
                               static_cast<uint32_t>(rect.width()), static_cast<uint32_t>(rect.height())};
    xcb_configure_window(c, static_cast<xcb_window_t>(window->winId()),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(c);
}
