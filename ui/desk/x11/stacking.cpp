// SPDX-License-Identifier: MIT
#include "stacking.h"

#include <QCoreApplication>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "connection.h"
#include "reply.h"

namespace x11 {

AboveManaged::AboveManaged(QWidget* window, xcb_connection_t* c)
    : QObject(window), window(window), c(c), root(rootOf(c)), wmState(atom(c, "WM_STATE")) {
    // A window manager restacks in bursts: one look once the burst is over.
    check.setSingleShot(true);
    check.setInterval(50);
    connect(&check, &QTimer::timeout, this, &AboveManaged::restack);
    qApp->installNativeEventFilter(this);
    selectRootEvents(c, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
}

AboveManaged::~AboveManaged() {
    if (qApp) qApp->removeNativeEventFilter(this);
}

void AboveManaged::stayBelow(xcb_window_t frame) {
    if (frame == below) return;
    below = frame;
    check.start();
}

bool AboveManaged::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const xcb_window_t self = static_cast<xcb_window_t>(window->internalWinId());
    switch (event->response_type & 0x7f) {
        case XCB_CONFIGURE_NOTIFY: {
            const auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
            if (e->event != root || e->window == root)
                return false;  // the root's own change is Qt's: the screen's size
            const QRect moved(e->x, e->y, e->width + 2 * e->border_width, e->height + 2 * e->border_width);
            if (e->window == self) placed = moved;
            if (window->isVisible() && (e->window == self || placed.isEmpty() || placed.intersects(moved)))
                check.start();
            return true;
        }
        // The other notices of the root's children were asked for here alone.
        // Qt must not see them: it takes any configure or map notice reported on
        // the root for one of the screen's own.
        case XCB_MAP_NOTIFY:
        case XCB_CIRCULATE_NOTIFY:
        case XCB_UNMAP_NOTIFY:
        case XCB_DESTROY_NOTIFY:
        case XCB_REPARENT_NOTIFY:
        case XCB_GRAVITY_NOTIFY: {
            // All of them start with the window reported to and the one concerned.
            const auto* e = reinterpret_cast<xcb_unmap_notify_event_t*>(event);
            if (e->event != root || e->window == root) return false;
            const auto kind = event->response_type & 0x7f;
            if ((kind == XCB_MAP_NOTIFY || kind == XCB_CIRCULATE_NOTIFY) && window->isVisible()) check.start();
            return true;
        }
        default: return false;
    }
}

void AboveManaged::restack() {
    const xcb_window_t self = static_cast<xcb_window_t>(window->internalWinId());
    if (!window->isVisible() || !self) return;
    const auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());  // bottom to top
    const int count = xcb_query_tree_children_length(tree.get());
    if (!keptBelowFrame(self, children, count)) raiseAboveManaged(self, children, count);
}

// Puts the window just below the frame it is to stand below, unless there
// already; false when there is no such frame (none named, or gone: the tag
// is then above the rest, as without one).
bool AboveManaged::keptBelowFrame(xcb_window_t self, const xcb_window_t* children, int count) {
    if (below == XCB_WINDOW_NONE) return false;
    const int frame = static_cast<int>(std::find(children, children + count, below) - children);
    if (frame == count) return false;
    const int mine = static_cast<int>(std::find(children, children + count, self) - children);
    // A restack that changes nothing still reports a configure, which would
    // start this again.
    if (mine == count || frame != mine + 1) placeBeside(self, below, XCB_STACK_MODE_BELOW);
    return true;
}

// Puts the window just above the topmost managed window over it that
// overlaps it, so that what stands above that (a menu, a locker) stays.
void AboveManaged::raiseAboveManaged(xcb_window_t self, const xcb_window_t* children, int count) {
    const int mine = static_cast<int>(std::find(children, children + count, self) - children);
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_geometry_cookie_t> geometries;
    for (int i = mine; i < count; ++i) {
        attributes.push_back(xcb_get_window_attributes(c, children[i]));
        geometries.push_back(xcb_get_geometry(c, children[i]));
    }
    // Replies in the order asked, each collected, so none is left pending.
    std::vector<QRect> shown;
    for (size_t i = 0; i < attributes.size(); ++i) {
        const auto a = own(xcb_get_window_attributes_reply(c, attributes[i], nullptr));
        const auto g = own(xcb_get_geometry_reply(c, geometries[i], nullptr));
        QRect r;
        if (a && g && a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT)
            r = QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
        shown.push_back(r);
    }
    if (!shown.empty()) placed = shown.front();
    for (size_t i = shown.size(); i-- > 1;) {
        if (!shown[i].isEmpty() && shown[i].intersects(placed) && isManaged(children[mine + i], 2)) {
            placeBeside(self, children[mine + i], XCB_STACK_MODE_ABOVE);
            return;
        }
    }
}

void AboveManaged::placeBeside(xcb_window_t self, xcb_window_t sibling, std::uint32_t mode) {
    const std::uint32_t values[] = {sibling, mode};
    xcb_configure_window(c, self, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    xcb_flush(c);
}

// Whether a child of the root is a managed window: the window manager marks
// the client, inside its frame, with WM_STATE.
bool AboveManaged::isManaged(xcb_window_t w, int depth) {
    const auto state =
        own(xcb_get_property_reply(c, xcb_get_property(c, 0, w, wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    if (state && state->type != XCB_ATOM_NONE) return true;
    if (depth == 0) return false;
    const auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!tree) return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    return std::any_of(children, children + count, [&](xcb_window_t child) { return isManaged(child, depth - 1); });
}

}  // namespace x11
