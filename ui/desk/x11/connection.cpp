// SPDX-License-Identifier: MIT
#include "connection.h"

#include <QGuiApplication>
#include <cstring>

#include "reply.h"

namespace x11 {

// Each helper here borrows the toolkit's connection and opens none; rootOf reads setup data the
// client already holds, while atom, selectRootEvents and parentOf each block for a server reply.
xcb_connection_t* connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootOf(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    // The 0 (only_if_exists) makes the server create a missing atom, so a name nobody has used yet
    // still gets one.
    const auto reply = own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

void selectRootEvents(xcb_connection_t* c, xcb_window_t root, std::uint32_t mask) {
    // Setting the mask replaces this client's whole selection, so the old bits are merged in
    // first: 0x20000 held and 0x400000 asked gives 0x420000.
    if (const auto reply = own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root), nullptr)))
        mask |= reply->your_event_mask;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
}

xcb_window_t parentOf(xcb_connection_t* c, xcb_window_t w) {
    // One round trip climbs one level; FullscreenWatch::frameOf repeats it until the parent is the
    // root.
    const auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    return tree ? tree->parent : xcb_window_t{XCB_WINDOW_NONE};
}

}  // namespace x11
