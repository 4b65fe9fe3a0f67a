// SPDX-License-Identifier: MIT
#include "fullscreenwatch.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>
#include <xcb/xcb.h>

#include "tagsurface.h"
#include "x11hints.h"

using namespace zemlok;

bool staysAboveFullscreen(StatusColor shown, StatusColor threshold) {
    return shown == color::Unseen || rank(shown) >= rank(threshold);
}

bool coversMonitor(const QRect& window, const QRect& monitor) {
    constexpr int kShort = 8;
    return !monitor.isEmpty() && window.contains(monitor.adjusted(kShort, kShort, -kShort, -kShort));
}

namespace {

// Reads the window manager's lists on the root and the state of every client
// in them, and tells x11hints which frame, if any, the tag is to stand below.
class FullscreenWatch : public QObject, public QAbstractNativeEventFilter {
public:
    FullscreenWatch(QWidget* window, TagSurface& surface, StatusColor threshold, xcb_connection_t* c);
    ~FullscreenWatch() override;
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    void decide();
    std::vector<xcb_window_t> clients();
    xcb_window_t coveringFrame(const std::vector<xcb_window_t>& stacked, const QRect& tag, const QRect& monitor);
    xcb_window_t frameOf(xcb_window_t client);
    QRect tagRect();

    QWidget* const window;
    TagSurface& surface;
    const StatusColor threshold;
    xcb_connection_t* const c;
    const xcb_window_t root;
    const xcb_atom_t stacking, clientList, active, desktop, state, fullscreen, hidden;
    std::set<xcb_window_t> watched;  // the clients whose state and mapping are reported here
    QTimer look;
};

FullscreenWatch::FullscreenWatch(QWidget* window, TagSurface& surface, StatusColor threshold, xcb_connection_t* c)
    : QObject(window),
      window(window),
      surface(surface),
      threshold(threshold),
      c(c),
      root(xcb_setup_roots_iterator(xcb_get_setup(c)).data->root),
      stacking(x11Atom(c, "_NET_CLIENT_LIST_STACKING")),
      clientList(x11Atom(c, "_NET_CLIENT_LIST")),
      active(x11Atom(c, "_NET_ACTIVE_WINDOW")),
      desktop(x11Atom(c, "_NET_CURRENT_DESKTOP")),
      state(x11Atom(c, "_NET_WM_STATE")),
      fullscreen(x11Atom(c, "_NET_WM_STATE_FULLSCREEN")),
      hidden(x11Atom(c, "_NET_WM_STATE_HIDDEN")) {
    // A window manager changes its lists and a client's state in bursts
    // (a client goes fullscreen, is raised, takes the focus): one look after.
    look.setSingleShot(true);
    look.setInterval(50);
    connect(&look, &QTimer::timeout, this, &FullscreenWatch::decide);
    surface.onFill([this] { look.start(); });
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
                if (e->atom == stacking || e->atom == clientList || e->atom == active || e->atom == desktop)
                    look.start();
                return false;  // Qt reads the root's other properties
            }
            if (!watched.count(e->window)) return false;
            if (e->atom == state) look.start();
            return true;
        }
        // A client's own notices, asked for here alone; those its frame's
        // parent gets (the root's, for x11hints) have another `event`. A
        // frame mapped or unmapped on the root (another workspace shown, a
        // window minimised) is looked at too, and left to x11hints.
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
    xcb_window_t frame = XCB_WINDOW_NONE;
    if (!staysAboveFullscreen(surface.levelShown(), threshold))
        frame = coveringFrame(stacked, tagRect(), deviceGeometry(window->screen()));
    stackJustBelow(frame);
    xcb_flush(c);
}

std::vector<xcb_window_t> FullscreenWatch::clients() {
    std::vector<xcb_window_t> list;
    for (xcb_atom_t property : {stacking, clientList}) {
        if (xcb_get_property_reply_t* reply =
                xcb_get_property_reply(c, xcb_get_property(c, 0, root, property, XCB_ATOM_WINDOW, 0, 4096), nullptr)) {
            if (reply->format == 32) {
                const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
                list.assign(ids, ids + xcb_get_property_value_length(reply) / 4);
            }
            std::free(reply);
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
        if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, states[i], nullptr)) {
            if (reply->format == 32) {
                const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
                const auto* end = atoms + xcb_get_property_value_length(reply) / 4;
                full = std::find(atoms, end, fullscreen) != end && std::find(atoms, end, hidden) == end;
            }
            std::free(reply);
        }
        xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, attributes[i], nullptr);
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, geometries[i], nullptr);
        xcb_translate_coordinates_reply_t* o = xcb_translate_coordinates_reply(c, origins[i], nullptr);
        if (full && a && g && o && a->map_state == XCB_MAP_STATE_VIEWABLE) {
            const QRect at(o->dst_x, o->dst_y, g->width, g->height);
            if (at.intersects(tag) && coversMonitor(at, monitor)) over = stacked[i];  // the last found is the topmost
        }
        std::free(a);
        std::free(g);
        std::free(o);
    }
    return over == XCB_WINDOW_NONE ? over : frameOf(over);
}

// The child of the root that holds `client`: its frame, or itself where the
// manager does not reparent.
xcb_window_t FullscreenWatch::frameOf(xcb_window_t client) {
    xcb_window_t w = client;
    for (int depth = 0; depth < 8; ++depth) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        if (!tree) return XCB_WINDOW_NONE;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (parent == root) return w;
        if (parent == XCB_WINDOW_NONE) return XCB_WINDOW_NONE;
        w = parent;
    }
    return XCB_WINDOW_NONE;
}

// Where the tag stands on the root, in device pixels.
QRect FullscreenWatch::tagRect() {
    QRect rect;
    if (xcb_get_geometry_reply_t* g =
            xcb_get_geometry_reply(c, xcb_get_geometry(c, static_cast<xcb_window_t>(window->winId())), nullptr)) {
        rect = QRect(g->x, g->y, g->width, g->height);
        std::free(g);
    }
    return rect;
}

}  // namespace

void letFullscreenCover(QWidget* window, TagSurface& surface, StatusColor threshold) {
    if (xcb_connection_t* c = x11Connection()) new FullscreenWatch(window, surface, threshold, c);
}
