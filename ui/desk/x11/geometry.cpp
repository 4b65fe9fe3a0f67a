// SPDX-License-Identifier: MIT
#include "geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <string>
#include <xcb/randr.h>

#include "connection.h"
#include "desk/placement.h"
#include "reply.h"

namespace x11 {

namespace {

std::string atomName(xcb_connection_t* c, xcb_atom_t a) {
    const auto reply = own(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr));
    if (!reply) return {};
    return {xcb_get_atom_name_name(reply.get()), static_cast<size_t>(xcb_get_atom_name_name_length(reply.get()))};
}

// XWayland: an X server whose outputs stand for a compositor's. It says so
// by an extension from version 23 on; before, by its outputs' names
// ("XWAYLAND0"), which monitorOf reads.
bool isXWayland(xcb_connection_t* c) {
    static const char name[] = "XWAYLAND";
    const auto reply = own(xcb_query_extension_reply(c, xcb_query_extension(c, sizeof name - 1, name), nullptr));
    return reply && reply->present;
}

}  // namespace

std::vector<Monitor> monitors(xcb_connection_t* c) {
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const QSize rootSize(root->width_in_pixels, root->height_in_pixels);
    const bool xwayland = isXWayland(c);
    std::vector<Monitor> found;
    const auto reply = own(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root->root, 1), nullptr));
    if (!reply) return found;
    bool ofOutputs = xwayland;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        const std::string name = atomName(c, it.data->name);
        ofOutputs = ofOutputs || name.rfind("XWAYLAND", 0) == 0;
        found.push_back({QString::fromStdString(name), QRect(it.data->x, it.data->y, it.data->width, it.data->height),
                         it.data->primary != 0});
    }
    if (!ofOutputs) return found;
    std::vector<QRect> rects;
    for (const Monitor& m : found) rects.push_back(m.rect);
    rects = reachOutputEdges(std::move(rects), rootSize);
    for (std::size_t i = 0; i < found.size(); ++i) found[i].rect = rects[i];
    return found;
}

QRect monitorOf(xcb_connection_t* c, const QScreen& screen) {
    // Qt keeps a screen's top-left in device pixels and scales only its size,
    // so the monitor starting there is this screen; of several there (the
    // whole screen listed beside a monitor at its top-left), the one of its name.
    const QPoint origin = screen.geometry().topLeft();
    const std::vector<Monitor> listed = monitors(c);
    for (const Monitor& m : listed)
        if (m.rect.topLeft() == origin && m.name == screen.name()) return m.rect;
    for (const Monitor& m : listed)
        if (m.rect.topLeft() == origin) return m.rect;
    // Without RandR 1.5 the one screen is the whole root window.
    if (QGuiApplication::screens().size() != 1) return {};
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    return QRect(0, 0, root->width_in_pixels, root->height_in_pixels);
}

QSize windowSize(xcb_connection_t* c, xcb_window_t w) {
    const auto reply = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
    return reply ? QSize(reply->width, reply->height) : QSize();
}

std::optional<QPoint> pointer(xcb_connection_t* c) {
    const auto reply = own(xcb_query_pointer_reply(c, xcb_query_pointer(c, rootOf(c)), nullptr));
    if (!reply) return std::nullopt;
    return QPoint(reply->root_x, reply->root_y);
}

void moveResize(xcb_connection_t* c, xcb_window_t w, const QRect& rect) {
    if (rect.isEmpty()) return;
    const std::uint32_t values[] = {static_cast<std::uint32_t>(rect.x()), static_cast<std::uint32_t>(rect.y()),
                                    static_cast<std::uint32_t>(rect.width()),
                                    static_cast<std::uint32_t>(rect.height())};
    xcb_configure_window(
        c, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    xcb_flush(c);
}

}  // namespace x11
