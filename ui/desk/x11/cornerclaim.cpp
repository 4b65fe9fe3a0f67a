// SPDX-License-Identifier: MIT
#include "cornerclaim.h"

#include <QCoreApplication>
#include <QThread>
#include <fstream>
#include <string>
#include <cerrno>
#include <csignal>
#include <utility>

#include "connection.h"
#include "reply.h"

namespace x11 {

namespace {

// Gone, or a zombie its parent has not reaped yet: its connection is closed
// all the same, and the server lets go of its corner a moment later.
bool ended(long pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the command's name, which may hold a ')' itself.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

std::string textProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
    const auto reply = own(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
    if (!reply || reply->format != 8) return {};
    return {static_cast<const char*>(xcb_get_property_value(reply.get())),
            static_cast<size_t>(xcb_get_property_value_length(reply.get()))};
}

long cardinalProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
    const auto reply =
        own(xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4) return 0;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

xcb_window_t selectionOwner(xcb_connection_t* c, xcb_atom_t selection) {
    const auto reply = own(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
}

}  // namespace

std::optional<CornerHolder> CornerClaim::claim(const std::string& arg, const std::string& dir) {
    if (owner != XCB_WINDOW_NONE) return std::nullopt;
    const xcb_atom_t selection = atom(c, ("_ZEMLOK_CORNER_" + arg).c_str());
    const xcb_atom_t dirAtom = atom(c, "_ZEMLOK_DIR");
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    // Never mapped: it only holds the selection and says whose it is.
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, rootOf(c), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, dirAtom, utf8, 8, static_cast<std::uint32_t>(dir.size()),
                        dir.data());
    const auto pid = static_cast<std::uint32_t>(QCoreApplication::applicationPid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, pidAtom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_window_t held = XCB_WINDOW_NONE;
    // A tag that has just ended (closed, killed) holds the corner until the
    // server has seen its connection go: a restart waits for that, a second
    // or two at most.
    for (int tries = 20; tries > 0; --tries) {
        xcb_grab_server(c);
        held = selectionOwner(c, selection);
        if (held == XCB_WINDOW_NONE) xcb_set_selection_owner(c, w, selection, XCB_CURRENT_TIME);
        xcb_ungrab_server(c);
        const long holder = held == XCB_WINDOW_NONE ? 0 : cardinalProperty(c, held, pidAtom);
        if (holder <= 0 || !ended(holder)) break;
        QThread::msleep(100);
    }
    if (held == XCB_WINDOW_NONE && selectionOwner(c, selection) == w) {
        owner = w;
        return std::nullopt;
    }
    xcb_destroy_window(c, w);
    xcb_flush(c);
    CornerHolder holder;
    if (held != XCB_WINDOW_NONE) {
        holder.dir = textProperty(c, held, dirAtom);
        holder.pid = cardinalProperty(c, held, pidAtom);
    }
    return holder;
}

void CornerClaim::release() {
    if (owner == XCB_WINDOW_NONE) return;
    xcb_destroy_window(c, std::exchange(owner, XCB_WINDOW_NONE));
    xcb_flush(c);
}

}  // namespace x11
