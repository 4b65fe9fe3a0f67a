// SPDX-License-Identifier: MIT
#include "layoutwatch.h"

#include <QCoreApplication>
#include <utility>
#include <xcb/randr.h>

#include "connection.h"

namespace x11 {

LayoutWatch::LayoutWatch(QObject* owner, xcb_connection_t* c, std::function<void()> changed)
    : QObject(owner), changed(std::move(changed)), root(rootOf(c)) {
    if (const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id); randr && randr->present) {
        randrEvent = randr->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY;
        xcb_randr_select_input(c, root, XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
    }
    selectRootEvents(c, root, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    qApp->installNativeEventFilter(this);
}

LayoutWatch::~LayoutWatch() {
    if (qApp) qApp->removeNativeEventFilter(this);
}

// Heard, never taken: the toolkit reads the same notices for its own list.
bool LayoutWatch::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const int kind = event->response_type & 0x7f;
    const bool rootConfigured =
        kind == XCB_CONFIGURE_NOTIFY && reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window == root;
    if (rootConfigured || (randrEvent >= 0 && kind == randrEvent)) changed();
    return false;
}

}  // namespace x11
