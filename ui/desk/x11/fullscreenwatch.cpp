// SPDX-License-Identifier: MIT
#include "fullscreenwatch.h"

#include <QCoreApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "connection.h"
#include "desk/layering.h"
#include "geometry.h"
#include "reply.h"
#include "stacking.h"

namespace x11 {

FullscreenWatch::FullscreenWatch(QWidget* window, AboveManaged& stacking, std::function<bool()> mayCover,
                                 xcb_connection_t* c)
    : QObject(window),
      window(window),
      stacking(stacking),
      mayCover(std::move(mayCover)),
      c(c),
      root(rootOf(c)),
      stackingList(atom(c, "_NET_CLIENT_LIST_STACKING")),
      clientList(atom(c, "_NET_CLIENT_LIST")),
      active(atom(c, "_NET_ACTIVE_WINDOW")),
      desktop(atom(c, "_NET_CURRENT_DESKTOP")),
      state(atom(c, "_NET_WM_STATE")),
      fullscreen(atom(c, "_NET_WM_STATE_FULLSCREEN")),
      hidden(atom(c, "_NET_WM_STATE_HIDDEN")) {
    // A window manager changes its lists and a client's state in bursts
    // (a client goes fullscreen, is raised, takes the focus): one look after.
    look.setSingleShot(true);
    look.setInterval(50);
    connect(&look, &QTimer::timeout, this, &FullscreenWatch::decide);
    qApp->installNativeEventFilter(this);
    selectRootEvents(c, root, XCB_EVENT_MASK_PROPERTY_CHANGE);
    look.start();
}
FullscreenWatch::~FullscreenWatch() {
    if (qApp) qApp->removeNativeEventFilter(this);
}

bool FullscreenWatch::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
            const auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (e->window == root) {
                if (e->atom == stackingList || e->atom == clientList || e->atom == active || e->atom == desktop)
                    look.start();
                return false;  // Qt reads the root's other properties
            }
            if (!watched.count(e->window)) return false;
            if (e->atom == state) look.start();
            return true;
        }
        // A client's own notices, asked for here alone; those its frame's
        // parent gets (the root's, for AboveManaged) have another `event`. A
        // frame mapped or unmapped on the root (another workspace shown, a
        // window minimised) is looked at too, and left to AboveManaged.
        case XCB_MAP_NOTIFY:
        case XCB_UNMAP_NOTIFY:
        case XCB_CONFIGURE_NOTIFY:
        case XCB_DESTROY_NOTIFY:
        case XCB_REPARENT_NOTIFY:
        case XCB_GRAVITY_NOTIFY:
        case XCB_CIRCULATE_NOTIFY: {
            const auto* e = reinterpret_cast<xcb_unmap_notify_event_t*>(event);
            const auto kind = event->response_type & 0x7f;
            if (e->event == root && (kind == XCB_MAP_NOTIFY || kind == XCB_UNMAP_NOTIFY)) look.start();
            if (e->event == root || !watched.count(e->event)) return false;
            if (kind == XCB_DESTROY_NOTIFY) watched.erase(e->event);
            look.start();
            return true;
        }
        default: return false;
    }
}

void FullscreenWatch::decide() {
    const std::vector<xcb_window_t> stacked = clients();
    // Every client is watched for its state and mapping from the first look
    // on: going fullscreen changes neither list on the root.
    for (xcb_window_t w : stacked) {
        if (!watched.insert(w).second) continue;
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        // Checked and dropped: a client that has just gone is no fault of ours.
        const xcb_void_cookie_t cookie = xcb_change_window_attributes_checked(c, w, XCB_CW_EVENT_MASK, &mask);
        xcb_discard_reply(c, cookie.sequence);
    }
    // Only a window that covers the tag's monitor is believed fullscreen.
    const QScreen* screen = window->screen();
    const QRect monitor = screen ? monitorOf(c, *screen) : QRect();
    const xcb_window_t frame = mayCover() ? coveringFrame(stacked, tagRect(), monitor) : xcb_window_t{XCB_WINDOW_NONE};
    stacking.stayBelow(frame);
    xcb_flush(c);
}

std::vector<xcb_window_t> FullscreenWatch::clients() {
    std::vector<xcb_window_t> list;
    for (xcb_atom_t property : {stackingList, clientList}) {
        const auto reply =
            own(xcb_get_property_reply(c, xcb_get_property(c, 0, root, property, XCB_ATOM_WINDOW, 0, 4096), nullptr));
        if (reply && reply->format == 32) {
            const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
            list.assign(ids, ids + xcb_get_property_value_length(reply.get()) / 4);
        }
        if (!list.empty()) break;
    }
    return list;  // bottom to top where the manager gives the stacking order
}

// The frame of the topmost shown fullscreen client over `tag` that covers
// `monitor`, the tag's; none if there is none.
xcb_window_t FullscreenWatch::coveringFrame(const std::vector<xcb_window_t>& stacked, const QRect& tag,
                                            const QRect& monitor) {
    if (tag.isEmpty()) return XCB_WINDOW_NONE;
    std::vector<xcb_get_property_cookie_t> states;
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_geometry_cookie_t> geometries;
    std::vector<xcb_translate_coordinates_cookie_t> origins;
    for (xcb_window_t w : stacked) {
        states.push_back(xcb_get_property(c, 0, w, state, XCB_ATOM_ATOM, 0, 64));
        attributes.push_back(xcb_get_window_attributes(c, w));
        geometries.push_back(xcb_get_geometry(c, w));
        origins.push_back(xcb_translate_coordinates(c, w, root, 0, 0));
    }
    // Every reply collected, in the order asked, so none is left pending.
    xcb_window_t over = XCB_WINDOW_NONE;
    for (size_t i = 0; i < stacked.size(); ++i) {
        bool full = false;
        if (const auto reply = own(xcb_get_property_reply(c, states[i], nullptr)); reply && reply->format == 32) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
            const auto* end = atoms + xcb_get_property_value_length(reply.get()) / 4;
            full = std::find(atoms, end, fullscreen) != end && std::find(atoms, end, hidden) == end;
        }
        const auto a = own(xcb_get_window_attributes_reply(c, attributes[i], nullptr));
        const auto g = own(xcb_get_geometry_reply(c, geometries[i], nullptr));
        const auto o = own(xcb_translate_coordinates_reply(c, origins[i], nullptr));
        if (full && a && g && o && a->map_state == XCB_MAP_STATE_VIEWABLE) {
            const QRect at(o->dst_x, o->dst_y, g->width, g->height);
            if (at.intersects(tag) && coversMonitor(at, monitor)) over = stacked[i];  // the last found is the topmost
        }
    }
    return over == XCB_WINDOW_NONE ? over : frameOf(over);
}

// The child of the root that holds `client`: its frame, or itself where the
// manager does not reparent.
xcb_window_t FullscreenWatch::frameOf(xcb_window_t client) {
    xcb_window_t w = client;
    for (int depth = 0; depth < 8; ++depth) {
        const xcb_window_t parent = parentOf(c, w);
        if (parent == root) return w;
        if (parent == XCB_WINDOW_NONE) return XCB_WINDOW_NONE;
        w = parent;
    }
    return XCB_WINDOW_NONE;
}

// Where the tag stands on the root, in device pixels.
QRect FullscreenWatch::tagRect() {
    const auto g =
        own(xcb_get_geometry_reply(c, xcb_get_geometry(c, static_cast<xcb_window_t>(window->winId())), nullptr));
    return g ? QRect(g->x, g->y, g->width, g->height) : QRect();
}

}  // namespace x11
