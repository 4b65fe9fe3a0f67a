#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# What a screen reader gets over AT-SPI from the process PID, for the
# end-to-end scripts (lib/atspi.sh); line breaks in texts are shown as "\n".
#   accessible.py PID
#       its accessible tree, one line per object: "role<TAB>name<TAB>description"
#   accessible.py --events SECONDS PID
#       "ready" once listening, then for SECONDS one line per event the
#       process raises that a screen reader speaks (a name or description
#       changed, an alert, the focus on a menu's item): "event<TAB>role<TAB>name"
import sys

import pyatspi

SPOKEN = [
    "object:property-change:accessible-name",
    "object:property-change:accessible-description",
    "object:announcement",
    "window:alert",
    "object:state-changed:focused",
]


def line(*texts):
    print("\t".join((t or "").replace("\n", "\\n") for t in texts), flush=True)


def walk(node, depth=0):
    if node is None or depth > 12:
        return
    line(node.getRoleName(), node.name, node.description)
    for i in range(node.childCount):
        walk(node.getChildAtIndex(i), depth + 1)


def tree(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.get_process_id() == pid:
            walk(app)
            return 0
    return 1


def events(seconds, pid):
    from gi.repository import GLib

    def heard(event):
        try:
            source = event.source
            if source.get_application().get_process_id() != pid:
                return
            line(event.type, source.getRoleName(), source.name)
        except Exception:  # the object may be gone by the time it is asked
            pass

    pyatspi.Registry.registerEventListener(heard, *SPOKEN)
    GLib.idle_add(lambda: line("ready"))
    GLib.timeout_add(int(seconds * 1000), pyatspi.Registry.stop)
    pyatspi.Registry.start()
    return 0


if sys.argv[1] == "--events":
    sys.exit(events(float(sys.argv[2]), int(sys.argv[3])))
sys.exit(tree(int(sys.argv[1])))
