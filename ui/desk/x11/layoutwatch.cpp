// SPDX-License-Identifier: MIT
#include "layoutwatch.h"

#include <QSocketNotifier>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <xcb/randr.h>

namespace x11 {

LayoutWatch* LayoutWatch::open(QObject* owner, std::function<void()> changed, std::string* error) {
    // The toolkit reaches the display named by DISPLAY; so does this.
    int screen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    if (const int failure = xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        const char* display = std::getenv("DISPLAY");
        *error = "cannot open a second connection to display " + std::string(display ? display : "(unset)")
                 + " (xcb error " + std::to_string(failure) + ")";
        return nullptr;
    }
    return new LayoutWatch(owner, c, screen, std::move(changed));
}

LayoutWatch::LayoutWatch(QObject* owner, xcb_connection_t* c, int screen, std::function<void()> changed)
    : QObject(owner), c(c), changed(std::move(changed)) {
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen && roots.rem > 1; ++i) xcb_screen_next(&roots);
    root = roots.data->root;
    if (const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id); randr && randr->present) {
        randrEvent = randr->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY;
        // The server judges a client's requests by the version it asked for.
        xcb_discard_reply(c, xcb_randr_query_version(c, 1, 5).sequence);
        xcb_randr_select_input(c, root, XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
    }
    // Its own connection: this mask is the whole of what it is told.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &LayoutWatch::readEvents);
}

LayoutWatch::~LayoutWatch() {
    delete notifier;
    xcb_disconnect(c);
}

void LayoutWatch::readEvents() {
    bool heard = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        const int kind = event->response_type & 0x7f;
        heard = heard || kind == XCB_CONFIGURE_NOTIFY || kind == randrEvent;
        std::free(event);
    }
    // A server gone takes the toolkit's connection, and the program, with it.
    if (xcb_connection_has_error(c)) notifier->setEnabled(false);
    if (heard) changed();
}

}  // namespace x11
