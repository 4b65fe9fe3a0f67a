// SPDX-License-Identifier: MIT
#include "x11hints.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <xcb/randr.h>
#include <xcb/xcb.h>

xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

std::uint32_t x11Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    xcb_atom_t result = XCB_ATOM_NONE;
    if (reply) result = reply->atom;
    std::free(reply);
    return result;
}

void selectRootEvents(xcb_connection_t* c, std::uint32_t root, std::uint32_t mask) {
    if (xcb_get_window_attributes_reply_t* reply =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root), nullptr)) {
        mask |= reply->your_event_mask;
        std::free(reply);
    }
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
}

namespace {

// Watches the root window's children for restacks and maps, and puts the
// window back above any managed window that came to overlap it.
class AboveManaged : public QObject, public QAbstractNativeEventFilter {
public:
    AboveManaged(QWidget* window, xcb_connection_t* c);
    ~AboveManaged() override;
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;
    void stayBelow(xcb_window_t frame);

    static AboveManaged* instance;  // the one tag window's

private:
    void raiseIfCovered();
    bool isManaged(xcb_window_t child, int depth);
    bool hasProperty(xcb_window_t w, xcb_atom_t property);

    QWidget* window;
    xcb_connection_t* c;
    xcb_window_t root;
    xcb_atom_t wmState;
    QRect placed;  // where the server last put the window, device pixels
    QTimer check;
    xcb_window_t below = XCB_WINDOW_NONE;  // the frame to stand just below, if any
};

AboveManaged* AboveManaged::instance = nullptr;

AboveManaged::AboveManaged(QWidget* window, xcb_connection_t* c)
    : QObject(window),
      window(window),
      c(c),
      root(xcb_setup_roots_iterator(xcb_get_setup(c)).data->root),
      wmState(x11Atom(c, "WM_STATE")) {
    // A window manager restacks in bursts: one look once the burst is over.
    check.setSingleShot(true);
    check.setInterval(50);
    connect(&check, &QTimer::timeout, this, &AboveManaged::raiseIfCovered);
    qApp->installNativeEventFilter(this);
    selectRootEvents(c, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    instance = this;
}

AboveManaged::~AboveManaged() {
    if (qApp) qApp->removeNativeEventFilter(this);
    if (instance == this) instance = nullptr;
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

void AboveManaged::raiseIfCovered() {
    const xcb_window_t self = static_cast<xcb_window_t>(window->internalWinId());
    if (!window->isVisible() || !self) return;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree);  // bottom to top
    const int count = xcb_query_tree_children_length(tree);
    const int own = static_cast<int>(std::find(children, children + count, self) - children);
    if (below != XCB_WINDOW_NONE) {
        // Just below the frame, unless there already: a restack that changes
        // nothing still reports a configure, which would start this again.
        const int frame = static_cast<int>(std::find(children, children + count, below) - children);
        // A frame that is gone leaves the tag above the rest, as without one.
        if (frame < count) {
            const bool there = own < count && frame == own + 1;
            std::free(tree);
            if (!there) {
                const uint32_t values[] = {below, XCB_STACK_MODE_BELOW};
                xcb_configure_window(c, self, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
                xcb_flush(c);
            }
            return;
        }
    }
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_geometry_cookie_t> geometries;
    for (int i = own; i < count; ++i) {
        attributes.push_back(xcb_get_window_attributes(c, children[i]));
        geometries.push_back(xcb_get_geometry(c, children[i]));
    }
    // Replies in the order asked, each collected, so none is left pending.
    std::vector<QRect> shown;
    for (size_t i = 0; i < attributes.size(); ++i) {
        xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, attributes[i], nullptr);
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, geometries[i], nullptr);
        QRect r;
        if (a && g && a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT)
            r = QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
        shown.push_back(r);
        std::free(a);
        std::free(g);
    }
    if (!shown.empty()) placed = shown.front();
    // The topmost overlapping window that belongs on the screen's layout: the
    // tag goes just above it, so what stands above that (a menu, a locker) stays.
    xcb_window_t over = XCB_WINDOW_NONE;
    for (size_t i = shown.size(); i-- > 1;) {
        if (!shown[i].isEmpty() && shown[i].intersects(placed) && isManaged(children[own + i], 2)) {
            over = children[own + i];
            break;
        }
    }
    std::free(tree);
    if (over == XCB_WINDOW_NONE) return;
    const uint32_t values[] = {over, XCB_STACK_MODE_ABOVE};
    xcb_configure_window(c, self, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    xcb_flush(c);
}

// Whether a child of the root is a managed window: the window manager marks
// the client, inside its frame, with WM_STATE.
bool AboveManaged::isManaged(xcb_window_t w, int depth) {
    if (hasProperty(w, wmState)) return true;
    if (depth == 0) return false;
    bool found = false;
    if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr)) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i)
            found = isManaged(children[i], depth - 1);
        std::free(tree);
    }
    return found;
}

bool AboveManaged::hasProperty(xcb_window_t w, xcb_atom_t property) {
    bool has = false;
    if (xcb_get_property_reply_t* reply =
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr)) {
        has = reply->type != XCB_ATOM_NONE;
        std::free(reply);
    }
    return has;
}

}  // namespace

void keepAboveManagedWindows(QWidget* window) {
    if (xcb_connection_t* c = x11Connection()) new AboveManaged(window, c);
}

void stackJustBelow(unsigned int frame) {
    if (AboveManaged::instance) AboveManaged::instance->stayBelow(frame);
}

namespace {

std::string atomName(xcb_connection_t* c, xcb_atom_t a) {
    std::string name;
    if (xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr)) {
        name.assign(xcb_get_atom_name_name(reply), static_cast<size_t>(xcb_get_atom_name_name_length(reply)));
        std::free(reply);
    }
    return name;
}

// XWayland: an X server whose outputs stand for a compositor's. It says so
// by an extension from version 23 on; before, by its outputs' names
// ("XWAYLAND0"), which deviceGeometry reads.
bool isXWayland(xcb_connection_t* c) {
    static const char name[] = "XWAYLAND";
    bool present = false;
    if (xcb_query_extension_reply_t* reply =
            xcb_query_extension_reply(c, xcb_query_extension(c, sizeof name - 1, name), nullptr)) {
        present = reply->present;
        std::free(reply);
    }
    return present;
}

// XWayland on a scaled output gives it a video mode made by the CVT formula,
// whose width is a multiple of 8 pixels, while the root window has the
// output's size in logical pixels, the fraction dropped: on a 1366-pixel
// output at scale 2 the monitor is 680 pixels wide and the root 683; at 1.5,
// 904 against 910 for a true 910.67. A monitor that ends less than 8 pixels
// short of the root's right edge is such an output: it ends at the root's
// edges, and one pixel past them, so that the dropped fraction of a logical
// pixel, the output's last physical column or row, is covered too (the
// compositor clips whatever lies beyond its output).
QRect reachRootEdges(QRect monitor, QSize root) {
    const int right = root.width() - (monitor.x() + monitor.width());
    if (right <= 0 || right >= 8) return monitor;
    monitor.setWidth(monitor.width() + right + 1);
    if (monitor.y() + monitor.height() == root.height()) monitor.setHeight(monitor.height() + 1);
    return monitor;
}

}  // namespace

std::vector<Monitor> deviceMonitors() {
    xcb_connection_t* c = x11Connection();
    if (!c) return {};
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const QSize rootSize(root->width_in_pixels, root->height_in_pixels);
    std::vector<Monitor> monitors;
    const bool xwayland = isXWayland(c);
    if (xcb_randr_get_monitors_reply_t* reply =
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root->root, 1), nullptr)) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem; xcb_randr_monitor_info_next(&it)) {
            const std::string name = atomName(c, it.data->name);
            QRect rect(it.data->x, it.data->y, it.data->width, it.data->height);
            if (xwayland || name.rfind("XWAYLAND", 0) == 0) rect = reachRootEdges(rect, rootSize);
            monitors.push_back({QString::fromStdString(name), rect, it.data->primary != 0});
        }
        std::free(reply);
    }
    return monitors;
}

QRect deviceGeometry(const QScreen* screen) {
    xcb_connection_t* c = x11Connection();
    if (!c || !screen) return {};
    // Qt keeps a screen's top-left in device pixels and scales only its size,
    // so the monitor starting there is this screen; of several there (the
    // whole screen listed beside a monitor at its top-left), the one of its name.
    const QPoint origin = screen->geometry().topLeft();
    const std::vector<Monitor> monitors = deviceMonitors();
    for (const Monitor& m : monitors)
        if (m.rect.topLeft() == origin && m.name == screen->name()) return m.rect;
    for (const Monitor& m : monitors)
        if (m.rect.topLeft() == origin) return m.rect;
    // Without RandR 1.5 the one screen is the whole root window.
    if (QGuiApplication::screens().size() != 1) return {};
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    return QRect(0, 0, root->width_in_pixels, root->height_in_pixels);
}

namespace {

// Tells of every change of the screen's layout the server announces: RandR's
// screen change, and the root window's configure that comes with a monitor
// set or removed.
class LayoutWatch : public QObject, public QAbstractNativeEventFilter {
public:
    LayoutWatch(QObject* owner, xcb_connection_t* c, std::function<void()> changed)
        : QObject(owner), changed_(std::move(changed)) {
        const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        root_ = root->root;
        if (const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
            randr && randr->present) {
            randrEvent_ = randr->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY;
            xcb_randr_select_input(c, root_, XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
        }
        selectRootEvents(c, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~LayoutWatch() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const int kind = event->response_type & 0x7f;
        const bool rootConfigured = kind == XCB_CONFIGURE_NOTIFY
                                    && reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window == root_;
        if (rootConfigured || (randrEvent_ >= 0 && kind == randrEvent_)) changed_();
        return false;
    }

private:
    std::function<void()> changed_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    int randrEvent_ = -1;
};

}  // namespace

void watchLayout(QObject* owner, std::function<void()> changed) {
    if (xcb_connection_t* c = x11Connection()) new LayoutWatch(owner, c, std::move(changed));
}

QSize deviceSize(QWidget* window) {
    xcb_connection_t* c = x11Connection();
    if (!c) return {};
    QSize size;
    if (xcb_get_geometry_reply_t* reply =
            xcb_get_geometry_reply(c, xcb_get_geometry(c, static_cast<xcb_window_t>(window->winId())), nullptr)) {
        size = QSize(reply->width, reply->height);
        std::free(reply);
    }
    return size;
}

std::optional<QPoint> devicePointer() {
    xcb_connection_t* c = x11Connection();
    if (!c) return std::nullopt;
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    std::optional<QPoint> pointer;
    if (xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, root->root), nullptr)) {
        pointer = QPoint(reply->root_x, reply->root_y);
        std::free(reply);
    }
    return pointer;
}

void setDeviceGeometry(QWidget* window, const QRect& rect) {
    xcb_connection_t* c = x11Connection();
    if (!c || rect.isEmpty()) return;
    const uint32_t values[] = {static_cast<uint32_t>(rect.x()), static_cast<uint32_t>(rect.y()),
                               static_cast<uint32_t>(rect.width()), static_cast<uint32_t>(rect.height())};
    xcb_configure_window(c, static_cast<xcb_window_t>(window->winId()),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(c);
}

namespace {

xcb_window_t cornerOwner = XCB_WINDOW_NONE;

std::string textProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
    std::string text;
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr)) {
        if (reply->format == 8)
            text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                        static_cast<size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
    }
    return text;
}

long cardinalProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
    long value = 0;
    if (xcb_get_property_reply_t* reply =
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_ATOM_CARDINAL, 0, 1), nullptr)) {
        if (reply->format == 32 && xcb_get_property_value_length(reply) == 4)
            value = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
        std::free(reply);
    }
    return value;
}

xcb_window_t selectionOwner(xcb_connection_t* c, xcb_atom_t selection) {
    xcb_window_t owner = XCB_WINDOW_NONE;
    if (xcb_get_selection_owner_reply_t* reply =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr)) {
        owner = reply->owner;
        std::free(reply);
    }
    return owner;
}

}  // namespace

std::optional<CornerHolder> claimCorner(const std::string& arg, const std::string& dir) {
    xcb_connection_t* c = x11Connection();
    if (!c || cornerOwner != XCB_WINDOW_NONE) return std::nullopt;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t selection = x11Atom(c, ("_ZEMLOK_CORNER_" + arg).c_str());
    const xcb_atom_t dirAtom = x11Atom(c, "_ZEMLOK_DIR");
    const xcb_atom_t pidAtom = x11Atom(c, "_NET_WM_PID");
    const xcb_atom_t utf8 = x11Atom(c, "UTF8_STRING");
    // Never mapped: it only holds the selection and says whose it is.
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, dirAtom, utf8, 8, static_cast<uint32_t>(dir.size()), dir.data());
    const uint32_t pid = static_cast<uint32_t>(QCoreApplication::applicationPid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, pidAtom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_window_t owner = XCB_WINDOW_NONE;
    // A tag that has just ended (closed, killed) holds the corner until the
    // server has seen its connection go: a restart waits for that, a second
    // or two at most.
    for (int tries = 20; tries > 0; --tries) {
        xcb_grab_server(c);
        owner = selectionOwner(c, selection);
        if (owner == XCB_WINDOW_NONE) xcb_set_selection_owner(c, w, selection, XCB_CURRENT_TIME);
        xcb_ungrab_server(c);
        const long pid = owner == XCB_WINDOW_NONE ? 0 : cardinalProperty(c, owner, pidAtom);
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) break;
        QThread::msleep(100);
    }
    if (owner == XCB_WINDOW_NONE && selectionOwner(c, selection) == w) {
        cornerOwner = w;
        return std::nullopt;
    }
    xcb_destroy_window(c, w);
    xcb_flush(c);
    CornerHolder holder;
    if (owner != XCB_WINDOW_NONE) {
        holder.dir = textProperty(c, owner, dirAtom);
        holder.pid = cardinalProperty(c, owner, pidAtom);
    }
    return holder;
}

void releaseCorner() {
    xcb_connection_t* c = x11Connection();
    if (!c || cornerOwner == XCB_WINDOW_NONE) return;
    xcb_destroy_window(c, std::exchange(cornerOwner, XCB_WINDOW_NONE));
    xcb_flush(c);
}
